#pragma once
// UTF-8 <-> code point helpers for the pattern tokenizer and parser, which work on code points.

#include <string>
#include <string_view>

namespace pelmo::urlpattern::detail {

// Decodes UTF-8; each maximal invalid subsequence becomes U+FFFD (USVString conversion).
std::u32string decodeUtf8(std::string_view utf8);
void appendUtf8(std::string& out, char32_t codePoint);
std::string encodeUtf8(std::u32string_view codePoints);
// The first code point of a UTF-8 string, or U+FFFD/0 for invalid/empty input.
char32_t firstCodePoint(std::string_view utf8);
char32_t lastCodePoint(std::string_view utf8);

// Name code points of a pattern's ":name": ID_Start, "$" or "_" first; ID_Continue, "$",
// ZWNJ or ZWJ after that.
bool isValidNameCodePoint(char32_t codePoint, bool first);

inline bool isAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }

}  // namespace pelmo::urlpattern::detail
