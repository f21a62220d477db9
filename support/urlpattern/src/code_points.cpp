/*
 * Converts between UTF-8 bytes and code points, and tests which code points may form a name.
 * Whole-string decoding and the first and last lookups share decodeOne, which replaces bad input
 * with U+FFFD instead of failing. Encoding goes through appendUtf8, one code point at a time.
 */
#include "code_points.h"

#include <unicode/uchar.h>

namespace pelmo::urlpattern::detail {

namespace {

// Decodes one code point at `pos`, advancing it; invalid sequences give U+FFFD and advance by
// the length of the maximal invalid subpart.
char32_t decodeOne(std::string_view s, std::size_t& pos) {
  // The caller must ensure that pos is inside the string, as the lead byte is read without a
  // check.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  int length = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte and are widened again after it. They reject overlong
  // forms (after E0 and F0), surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  std::size_t i = pos + 1;
  for (int n = 1; n < length; ++n, ++i) {
    if (i >= s.size()) {
      pos = i;
      return 0xFFFD;
    }
    const unsigned char b = byte(i);
    if (b < lower || b > upper) {
      // The offending byte is not consumed, so E2 41 gives U+FFFD and then 'A'.
      pos = i;
      return 0xFFFD;
    }
    lower = 0x80;
    upper = 0xBF;
    // Six bits are added per byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

}  // namespace

std::u32string decodeUtf8(std::string_view utf8) {
  std::u32string out;
  // A code point takes at least one byte, so this is enough.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) out.push_back(decodeOne(utf8, pos));
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    // Surrogates have no UTF-8 form and are written as U+FFFD.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string encodeUtf8(std::u32string_view codePoints) {
  std::string out;
  out.reserve(codePoints.size());
  for (char32_t c : codePoints) appendUtf8(out, c);
  return out;
}

char32_t firstCodePoint(std::string_view utf8) {
  if (utf8.empty()) return 0;
  std::size_t pos = 0;
  return decodeOne(utf8, pos);
}

char32_t lastCodePoint(std::string_view utf8) {
  if (utf8.empty()) return 0;
  // Steps back over continuation bytes, looking at four bytes at most, the longest sequence there
  // is.
  std::size_t start = utf8.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80 && utf8.size() - start < 4) --start;
  std::size_t pos = start;
  return decodeOne(utf8, pos);
}

bool isValidNameCodePoint(char32_t c, bool first) {
  if (c == U'$' || c == U'_') return true;
  // A digit is refused here but accepted by the later test, so ":a1" is a full name and ":1" is
  // not.
  if (first) return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
  if (c == 0x200C || c == 0x200D) return true;
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

}  // namespace pelmo::urlpattern::detail
