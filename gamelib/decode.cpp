// decode.cpp: WAVE through SDL, Ogg Vorbis through SDL_mixer, MP3 through
// libmpg123 directly (its frame decoder hands out its own buffer, which is
// copied once into the result; no second pass over the samples).
#include "decode.h"

#include <SDL.h>
#include <SDL_mixer.h>
#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace gamelib {

namespace {

uint32_t read_le32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

bool starts_with(const std::vector<uint8_t> &bytes, std::size_t offset, const char *tag) {
  std::size_t n = std::strlen(tag);
  return bytes.size() >= offset + n && std::memcmp(bytes.data() + offset, tag, n) == 0;
}

// The sample rates a file may claim. Outside them it is broken or hostile:
// SDL's resampler fails on ratios of a hundred or so to the device's rate,
// and a rate of a few hertz turns each kilobyte into megabytes at ours.
constexpr uint32_t kMinFileRate = 1000;
constexpr uint32_t kMaxFileRate = 768000;

bool rate_fits(uint32_t rate) { return rate >= kMinFileRate && rate <= kMaxFileRate; }

// A WAVE whose chunks claim more bytes than the file holds is truncated or
// lies about its size; either way it is refused before any allocation.
bool wave_chunks_fit(const std::vector<uint8_t> &bytes) {
  std::size_t offset = 12;
  bool has_format = false;
  while (offset + 8 <= bytes.size()) {
    const uint32_t size = read_le32(&bytes[offset + 4]);
    const bool is_format = std::memcmp(&bytes[offset], "fmt ", 4) == 0;
    const bool is_data = std::memcmp(&bytes[offset], "data", 4) == 0;
    if (size > bytes.size() - offset - 8) return false;
    if (is_format && (size < 16 || !rate_fits(read_le32(&bytes[offset + 12])))) return false;
    has_format = has_format || is_format;
    if (is_data) return has_format && size > 0;
    offset += 8 + size + (size & 1);
  }
  return false;
}

// Converts samples of any SDL audio format to the mixer's stereo 16-bit frames.
bool convert(const SDL_AudioSpec &from, const uint8_t *data, std::size_t length, int rate, Pcm &out) {
  if (from.format == AUDIO_S16SYS && from.channels == kOutputChannels && from.freq == rate) {
    out.samples.resize(length / sizeof(int16_t) / kOutputChannels * kOutputChannels);
    std::memcpy(out.samples.data(), data, out.samples.size() * sizeof(int16_t));
    return true;
  }
  SDL_AudioStream *stream =
      SDL_NewAudioStream(from.format, from.channels, from.freq, AUDIO_S16SYS, kOutputChannels, rate);
  if (!stream) return false;
  const int frame_bytes = SDL_AUDIO_BITSIZE(from.format) / 8 * from.channels;
  const int64_t in_frames = static_cast<int64_t>(length) / frame_bytes;
  const int64_t out_bytes =
      (in_frames * rate + from.freq - 1) / from.freq * static_cast<int64_t>(sizeof(int16_t) * kOutputChannels);
  // The result is allocated once at its final size and the stream fed in
  // pieces, so a load needs little more than the file and its samples.
  out.samples.resize(static_cast<std::size_t>(out_bytes) / sizeof(int16_t));
  auto *into = reinterpret_cast<uint8_t *>(out.samples.data());
  int64_t got = 0;
  const auto take = [&] {
    const int64_t wanted = std::min<int64_t>(SDL_AudioStreamAvailable(stream), out_bytes - got);
    const int n = wanted > 0 ? SDL_AudioStreamGet(stream, into + got, static_cast<int>(wanted)) : 0;
    got += n > 0 ? n : 0;
    return n >= 0;
  };
  const std::size_t piece = static_cast<std::size_t>(frame_bytes) * 16384;
  bool ok = true;
  for (std::size_t at = 0; ok && at < length; at += piece)
    ok = SDL_AudioStreamPut(stream, data + at, static_cast<int>(std::min(piece, length - at))) == 0 && take();
  // SDL 2.26 loses the resampler's look-ahead (about 512 frames of the end) at a flush;
  // silence put after the sound carries its end out, and the output stops at the
  // sound's own length.
  const std::vector<uint8_t> silence(static_cast<std::size_t>(4096 * frame_bytes), from.format == AUDIO_U8 ? 0x80 : 0);
  for (int i = 0; ok && i < 4 && got < out_bytes; ++i)
    ok = SDL_AudioStreamPut(stream, silence.data(), static_cast<int>(silence.size())) == 0 && take();
  ok = ok && SDL_AudioStreamFlush(stream) == 0 && take();
  SDL_FreeAudioStream(stream);
  out.samples.resize(static_cast<std::size_t>(got) / sizeof(int16_t) / kOutputChannels * kOutputChannels);
  return ok && got > 0;
}

Decoded decode_wave(const std::vector<uint8_t> &bytes, int rate) {
  Decoded result{DecodeStatus::NotDecoded, {}};
  if (!wave_chunks_fit(bytes)) return result;
  SDL_AudioSpec spec{};
  Uint8 *data = nullptr;
  Uint32 length = 0;
  SDL_RWops *rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  if (!rw || !SDL_LoadWAV_RW(rw, 1, &spec, &data, &length)) return result;
  if (length > 0 && convert(spec, data, length, rate, result.pcm)) result.status = DecodeStatus::Ok;
  SDL_FreeWAV(data);
  return result;
}

// Every logical stream of an Ogg file, chained ones too, begins with a page
// flagged as such whose first packet is the stream's identification header.
// Each must be Vorbis at a rate that fits, as the mixer takes other codecs
// and resamples whatever a stream claims. Pages are walked as the decoder
// reads them, looking for the next capture pattern only past broken bytes.
bool ogg_streams_fit(const std::vector<uint8_t> &bytes) {
  constexpr std::size_t kPageHeader = 27;
  constexpr uint8_t kFirstPage = 0x02;
  bool any = false;
  std::size_t at = 0;
  while (at + kPageHeader <= bytes.size()) {
    if (std::memcmp(&bytes[at], "OggS", 4) != 0) {
      const void *next = memmem(&bytes[at + 1], bytes.size() - at - 1, "OggS", 4);
      if (!next) break;
      at = static_cast<std::size_t>(static_cast<const uint8_t *>(next) - bytes.data());
      continue;
    }
    const std::size_t segments = bytes[at + 26];
    std::size_t length = kPageHeader + segments;
    for (std::size_t i = 0; i < segments && at + kPageHeader + i < bytes.size(); ++i)
      length += bytes[at + kPageHeader + i];
    if (bytes[at + 5] & kFirstPage) {
      // "\x01vorbis", version, channels, rate.
      const std::size_t packet = at + kPageHeader + segments;
      if (packet + 16 > bytes.size() || bytes[packet] != 1 || std::memcmp(&bytes[packet + 1], "vorbis", 6) != 0)
        return false;
      if (read_le32(&bytes[packet + 7]) != 0 || bytes[packet + 11] == 0 || !rate_fits(read_le32(&bytes[packet + 12])))
        return false;
      any = true;
    }
    at += length;
  }
  return any;
}

Decoded decode_with_mixer(const std::vector<uint8_t> &bytes) {
  Decoded result{DecodeStatus::NotDecoded, {}};
  if (!ogg_streams_fit(bytes)) return result;
  SDL_RWops *rw = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
  Mix_Chunk *chunk = rw ? Mix_LoadWAV_RW(rw, 1) : nullptr;
  if (!chunk) return result;
  // The chunk is already in the mixer's format, which is ours.
  result.pcm.samples.assign(reinterpret_cast<const int16_t *>(chunk->abuf),
                            reinterpret_cast<const int16_t *>(chunk->abuf) + chunk->alen / sizeof(int16_t));
  Mix_FreeChunk(chunk);
  if (result.pcm.frames() > 0) result.status = DecodeStatus::Ok;
  return result;
}

// An MPEG audio layer III stream begins, after an optional ID3v2 tag, with a
// frame header. Checking it first keeps the decoder from hunting for a frame
// sync inside arbitrary bytes.
bool looks_like_mp3(const std::vector<uint8_t> &bytes) {
  std::size_t offset = 0;
  if (starts_with(bytes, 0, "ID3") && bytes.size() >= 10) {
    offset = 10 + ((bytes[6] & 0x7F) << 21 | (bytes[7] & 0x7F) << 14 | (bytes[8] & 0x7F) << 7 | (bytes[9] & 0x7F));
    if (bytes[5] & 0x10) offset += 10; // footer
  }
  if (offset + 4 > bytes.size()) return false;
  const uint8_t *h = &bytes[offset];
  const bool sync = h[0] == 0xFF && (h[1] & 0xE0) == 0xE0;
  const bool version_ok = ((h[1] >> 3) & 3) != 1;
  const bool layer3 = ((h[1] >> 1) & 3) == 1;
  const bool bitrate_ok = (h[2] >> 4) != 15;
  const bool rate_ok = ((h[2] >> 2) & 3) != 3;
  return sync && version_ok && layer3 && bitrate_ok && rate_ok;
}

struct MemoryReader {
  const std::vector<uint8_t> *bytes;
  std::size_t position;
};

ssize_t memory_read(void *handle, void *buffer, size_t count) {
  auto *reader = static_cast<MemoryReader *>(handle);
  const std::size_t left = reader->bytes->size() - reader->position;
  const std::size_t n = count < left ? count : left;
  std::memcpy(buffer, reader->bytes->data() + reader->position, n);
  reader->position += n;
  return static_cast<ssize_t>(n);
}

off_t memory_seek(void *handle, off_t offset, int whence) {
  auto *reader = static_cast<MemoryReader *>(handle);
  off_t base = whence == SEEK_SET   ? 0
               : whence == SEEK_CUR ? static_cast<off_t>(reader->position)
                                    : static_cast<off_t>(reader->bytes->size());
  const off_t target = base + offset;
  if (target < 0 || target > static_cast<off_t>(reader->bytes->size())) return -1;
  reader->position = static_cast<std::size_t>(target);
  return target;
}

Decoded decode_mp3(const std::vector<uint8_t> &bytes, int rate) {
  Decoded result{DecodeStatus::NotDecoded, {}};
  if (!looks_like_mp3(bytes)) return result;
  static const bool initialised = mpg123_init() == MPG123_OK;
  if (!initialised) return result;
  int error = 0;
  mpg123_handle *mh = mpg123_new(nullptr, &error);
  if (!mh) return result;
  MemoryReader reader{&bytes, 0};
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_GAPLESS, 0);
  mpg123_param(mh, MPG123_RESYNC_LIMIT, 2048, 0);
  mpg123_format_none(mh);
  const long *rates = nullptr;
  std::size_t rate_count = 0;
  mpg123_rates(&rates, &rate_count);
  for (std::size_t i = 0; i < rate_count; ++i)
    mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);

  long file_rate = 0;
  int channels = 0, encoding = 0;
  mpg123_frameinfo info{};
  std::vector<int16_t> samples;
  bool ok = mpg123_replace_reader_handle(mh, memory_read, memory_seek, nullptr) == MPG123_OK &&
            mpg123_open_handle(mh, &reader) == MPG123_OK &&
            mpg123_getformat(mh, &file_rate, &channels, &encoding) == MPG123_OK &&
            mpg123_info(mh, &info) == MPG123_OK && info.layer == 3;
  if (ok) {
    // The length may come from a Xing or Info header, which can claim
    // anything; no layer III frame carries more than 24 samples a byte.
    const off_t estimate = mpg123_length(mh);
    const std::size_t most = bytes.size() * 24;
    if (estimate > 0) samples.reserve(std::min(static_cast<std::size_t>(estimate), most) * channels);
    for (;;) {
      off_t frame_number = 0;
      unsigned char *audio = nullptr;
      std::size_t size = 0;
      const int rc = mpg123_decode_frame(mh, &frame_number, &audio, &size);
      if (rc == MPG123_DONE) break;
      if (rc == MPG123_NEW_FORMAT) {
        long r = 0;
        int c = 0, e = 0;
        mpg123_getformat(mh, &r, &c, &e);
        if (r != file_rate || c != channels) ok = false; // a stream that changes shape midway
      } else if (rc != MPG123_OK) {
        ok = false;
      }
      if (!ok) break;
      const auto *first = reinterpret_cast<const int16_t *>(audio);
      samples.insert(samples.end(), first, first + size / sizeof(int16_t));
    }
  }
  mpg123_delete(mh);
  if (!ok || samples.empty()) return result;
  if (channels == kOutputChannels && file_rate == rate) {
    result.pcm.samples = std::move(samples);
  } else {
    SDL_AudioSpec spec{};
    spec.format = AUDIO_S16SYS;
    spec.channels = static_cast<Uint8>(channels);
    spec.freq = static_cast<int>(file_rate);
    if (!convert(spec, reinterpret_cast<const uint8_t *>(samples.data()), samples.size() * sizeof(int16_t), rate,
                 result.pcm))
      return result;
  }
  if (result.pcm.frames() > 0) result.status = DecodeStatus::Ok;
  return result;
}

} // namespace

bool read_whole_file(const std::string &path, std::vector<uint8_t> &bytes) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  try {
    if (ok) bytes.resize(static_cast<std::size_t>(st.st_size));
  } catch (const std::bad_alloc &) {
    ok = false;
  }
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0; // the file shrank while being read: keep what is there
      bytes.resize(done);
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return ok;
}

Decoded decode_sound(const std::vector<uint8_t> &bytes, int rate) {
  try {
    if (starts_with(bytes, 0, "RIFF") && starts_with(bytes, 8, "WAVE")) return decode_wave(bytes, rate);
    if (starts_with(bytes, 0, "OggS")) return decode_with_mixer(bytes);
    return decode_mp3(bytes, rate);
  } catch (const std::bad_alloc &) {
    return {DecodeStatus::NotDecoded, {}};
  }
}

Decoded decode_sound_file(const std::string &path, int rate) {
  std::vector<uint8_t> bytes;
  if (!read_whole_file(path, bytes)) return {DecodeStatus::NotRead, {}};
  return decode_sound(bytes, rate);
}

} // namespace gamelib
