/*
 * Percent-encodes and decodes bytes for URL text. A lookup table built at compile time holds one
 * bit per encode set for each byte value, so deciding whether a byte must be escaped takes one
 * load and one mask. The append functions add to a string the caller owns and leave its earlier
 * content alone; percentEncode and percentDecode wrap them to return a new string.
 */
#include <array>

#include "internal.h"

#include <pelmo/support/utf8.h>

namespace pelmo::url {
namespace detail {
namespace {

// One bit per encode set for each ASCII byte; bytes >= 0x80 are in every set.
enum : std::uint8_t {
  // The eight sets fill the byte exactly, so a ninth would need a wider element type in both
  // tables.
  kC0 = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
  kForm = 1 << 7,
};

constexpr std::array<std::uint8_t, 128> makeTable() {
  std::array<std::uint8_t, 128> t{};
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  for (int c = 0; c < 0x20; ++c) t[c] = 0xFF;
  t[0x7F] = 0xFF;
  constexpr std::uint8_t fromFragment = kFragment;
  constexpr std::uint8_t fromQuery = kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kForm;
  add(" \"<>", fromFragment | fromQuery);
  add("`", fromFragment);
  add("#", fromQuery);
  add("'", kSpecialQuery);
  add("?^`{}", kPath | kUserinfo | kComponent | kForm);
  add("/:;=@[\\]^|", kUserinfo | kComponent | kForm);
  // '%' is in these two sets alone, so text that is already escaped, such as "%20", passes through
  // the others unchanged, while Component turns it into "%2520".
  add("$%&+,", kComponent | kForm);
  add("!'()~", kForm);
  return t;
}

constexpr std::array<std::uint8_t, 128> kTable = makeTable();

// The same for every byte: those from 0x80 are in every set.
constexpr std::array<std::uint8_t, 256> kFullTable = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x80 ? kTable[c] : 0xFF;
  return t;
}();

constexpr std::uint8_t bitOf(EncodeSet set) {
  switch (set) {
    case EncodeSet::C0Control: return kC0;
    case EncodeSet::Fragment: return kFragment;
    case EncodeSet::Query: return kQuery;
    case EncodeSet::SpecialQuery: return kSpecialQuery;
    case EncodeSet::Path: return kPath;
    case EncodeSet::Userinfo: return kUserinfo;
    case EncodeSet::Component: return kComponent;
    case EncodeSet::FormUrlencoded: return kForm;
  }
  return kC0;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

bool inEncodeSet(unsigned char c, EncodeSet set) { return (kFullTable[c] & bitOf(set)) != 0; }

void appendPercentEncodedByte(std::string& out, unsigned char c) {
  const char encoded[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
  out.append(encoded, 3);
}

// Copies unescaped stretches in one go; runStart marks the first byte not yet written. For "a b"
// in the Path set, the space at index 1 flushes "a", adds "%20" and moves runStart to 2, and the
// final append writes "b".
void appendPercentEncoded(std::string& out, std::string_view utf8, EncodeSet set, bool spaceAsPlus) {
  const std::uint8_t bit = bitOf(set);
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = bytes[i];
    if (!(kFullTable[c] & bit)) continue;
    // Reached only for bytes in the set, so with C0Control, which lacks the space, a space stays a
    // space even when spaceAsPlus is true.
    if (spaceAsPlus && c == ' ') {
      out.append(utf8.data() + runStart, i - runStart);
      out.push_back('+');
      runStart = i + 1;
      continue;
    }
    out.append(utf8.data() + runStart, i - runStart);
    appendPercentEncodedByte(out, c);
    runStart = i + 1;
  }
  out.append(utf8.data() + runStart, utf8.size() - runStart);
}

void appendPercentDecoded(std::string& out, std::string_view input) {
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char c = input[i];
    // Both digits must be present, so "%4" and "%zz" are copied as they stand; "%41" gives 4 * 16
    // + 1 = 65, 'A'. A '+' is not turned into a space.
    if (c == '%' && i + 2 < input.size() && isAsciiHexDigit(input[i + 1]) &&
        isAsciiHexDigit(input[i + 2])) {
      out.push_back(static_cast<char>(hexValue(input[i + 1]) * 16 + hexValue(input[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
}

}  // namespace detail

std::string percentEncode(std::string_view utf8, EncodeSet set, bool spaceAsPlus) {
  std::string out;
  out.reserve(utf8.size());
  detail::appendPercentEncoded(out, utf8, set, spaceAsPlus);
  return out;
}

std::string percentDecode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  detail::appendPercentDecoded(out, input);
  return out;
}

std::string utf8Replace(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  utf8::appendReplacingInvalid(out, bytes);
  return out;
}

}  // namespace pelmo::url
