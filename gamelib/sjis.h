// sjis.h: Shift-JIS (code page 932) text as the layer meets it.
//
// Programs hand the layer CP932 strings; SDL, fontconfig, the file system and
// the log speak UTF-8. These helpers convert and measure, nothing more.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace gamelib {

// The UTF-8 form of a CP932 string, or nothing when its bytes are not valid CP932.
std::optional<std::string> sjis_to_utf8(std::string_view sjis);

// Like sjis_to_utf8, but for text meant for people (the log): bytes that are
// not valid CP932 become '?' instead of failing the whole string.
std::string sjis_to_utf8_lossy(std::string_view sjis);

// True when byte b starts a two-byte CP932 character.
constexpr bool sjis_is_lead_byte(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The longest prefix of text, at most max_bytes long, that ends on a character
// boundary (never between the two bytes of one character).
std::size_t sjis_prefix_length(std::string_view text, std::size_t max_bytes);

} // namespace gamelib
