/*
 * Walks the text one character at a time, using the first byte to fix the length and the range
 * allowed for the second.
 */
#pragma once
#include <string_view>

namespace pelmo::minisign {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool isUtf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xbf;  // allowed range of the second byte
    // 0xc0 and 0xc1 could only start overlong forms, so they fall to the refusal below.
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      // Narrower ranges shut out overlong forms, surrogates (ed a0 80 is U+D800) and values past
      // the limit (f4 90 80 80 is U+110000).
      if (c == 0xe0) low = 0xa0;
      if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      if (c == 0xf0) low = 0x90;
      if (c == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    // Must come before the next bytes are read, as the text may end inside a character.
    if (n - i < length) return false;
    unsigned char second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (std::size_t k = 2; k < length; ++k) {
      unsigned char b = static_cast<unsigned char>(text[i + k]);
      if (b < 0x80 || b > 0xbf) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace pelmo::minisign
