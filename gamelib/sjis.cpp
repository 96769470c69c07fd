// sjis.cpp: CP932 to UTF-8 through iconv, and character boundaries.
#include "sjis.h"

#include <cerrno>
#include <iconv.h>

namespace gamelib {

namespace {

// One conversion, stopping at the first invalid sequence; returns the number of
// input bytes consumed and appends what was converted to out.
std::size_t convert_prefix(iconv_t cd, std::string_view in, std::string &out, bool &failed) {
  // iconv's signature wants a non-const pointer, though it only reads the input.
  char *src = const_cast<char *>(in.data());
  std::size_t src_left = in.size();
  char buffer[256];
  failed = false;
  while (src_left > 0) {
    char *dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buffer, static_cast<std::size_t>(dst - buffer));
    // E2BIG only means the 256-byte buffer is full; src has moved on, so the next pass continues
    // from there. Other errors, including a character cut off at the end, stop with src at the
    // offending byte.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      failed = true;
      break;
    }
  }
  return in.size() - src_left;
}

struct Converter {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  // Copying is barred so that the descriptor is closed only once.
  Converter(const Converter &) = delete;
  Converter &operator=(const Converter &) = delete;
  Converter() = default;
  ~Converter() {
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  }
  bool ok() const { return cd != reinterpret_cast<iconv_t>(-1); }
};

} // namespace

std::optional<std::string> sjis_to_utf8(std::string_view sjis) {
  Converter conv;
  if (!conv.ok()) return std::nullopt;
  std::string out;
  bool failed = false;
  convert_prefix(conv.cd, sjis, out, failed);
  if (failed) return std::nullopt;
  return out;
}

std::string sjis_to_utf8_lossy(std::string_view sjis) {
  Converter conv;
  std::string out;
  // Without a converter the bytes come back unconverted, so the result may not be UTF-8.
  if (!conv.ok()) return std::string(sjis);
  while (!sjis.empty()) {
    bool failed = false;
    std::size_t used = convert_prefix(conv.cd, sjis, out, failed);
    sjis.remove_prefix(used);
    if (!failed) break;
    out += '?';
    // Dropping one byte per failure guarantees progress and lets the byte after it be tried as a
    // new character. "A" followed by a lone lead byte gives "A?".
    sjis.remove_prefix(1);
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
  }
  return out;
}

// Scans from the start, since a byte's role depends on those before it. For a one-byte then a
// two-byte character, a limit of 2 returns 1 and a limit of 3 returns 3.
std::size_t sjis_prefix_length(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  while (end < text.size()) {
    std::size_t width = sjis_is_lead_byte(static_cast<unsigned char>(text[end])) ? 2 : 1;
    if (end + width > max_bytes || end + width > text.size()) break;
    end += width;
  }
  return end;
}

} // namespace gamelib
