// wave.h: RIFF WAVE files built in memory, so each test shows the bytes it feeds in.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace wave {

// riff() writes the id as it stands, so one of another length would shift every field after it.
struct Chunk {
  std::string id; // four characters
  std::vector<uint8_t> payload;
  std::optional<uint32_t> claimed_size; // a size field that lies about the payload
};

// Low byte first, as RIFF requires: 0x1234 goes out as 34 12.
inline void put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(std::vector<uint8_t> &out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v));
  put16(out, static_cast<uint16_t>(v >> 16));
}

// The outer size is measured from the finished body, so it counts "WAVE", chunk headers and
// padding but not its own eight-byte header, and stays true even when a chunk's claimed_size does
// not.
inline std::vector<uint8_t> riff(const std::vector<Chunk> &chunks) {
  std::vector<uint8_t> body{'W', 'A', 'V', 'E'};
  for (const Chunk &c : chunks) {
    body.insert(body.end(), c.id.begin(), c.id.end());
    put32(body, c.claimed_size.value_or(static_cast<uint32_t>(c.payload.size())));
    body.insert(body.end(), c.payload.begin(), c.payload.end());
    // Chunks start on even offsets. The pad follows the real payload and is left out of the size
    // field: three bytes are recorded as 3 but occupy 4.
    if (c.payload.size() % 2) body.push_back(0);
  }
  std::vector<uint8_t> out{'R', 'I', 'F', 'F'};
  put32(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

constexpr uint16_t kPcm = 1;
constexpr uint16_t kImaAdpcm = 0x11;

inline Chunk fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t block_align,
                 const std::vector<uint8_t> &extension = {}) {
  Chunk c{"fmt ", {}, {}};
  put16(c.payload, tag);
  put16(c.payload, channels);
  put32(c.payload, rate);
  put32(c.payload, rate * block_align); // bytes per second, for whole blocks
  put16(c.payload, block_align);
  put16(c.payload, bits);
  // Without an extension the payload ends at 16 bytes, with no extension-size field at all.
  if (!extension.empty()) {
    put16(c.payload, static_cast<uint16_t>(extension.size()));
    c.payload.insert(c.payload.end(), extension.begin(), extension.end());
  }
  return c;
}

inline Chunk pcm16_fmt(uint16_t channels, uint32_t rate) {
  // One block is a sample for every channel: stereo gives 4 bytes, so 22050 Hz makes 88200 bytes
  // per second.
  return fmt(kPcm, channels, rate, 16, static_cast<uint16_t>(2 * channels));
}

inline Chunk data(const std::vector<int16_t> &samples) {
  Chunk c{"data", std::vector<uint8_t>(samples.size() * 2), {}};
  for (std::size_t i = 0; i < samples.size(); ++i) {
    c.payload[2 * i] = static_cast<uint8_t>(samples[i]);
    // Negative samples keep their two's complement bits: -2 is stored as FE FF.
    c.payload[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(samples[i]) >> 8);
  }
  return c;
}

// A 16-bit PCM file of interleaved samples.
inline std::vector<uint8_t> pcm16(const std::vector<int16_t> &samples, uint16_t channels, uint32_t rate) {
  return riff({pcm16_fmt(channels, rate), data(samples)});
}

} // namespace wave
