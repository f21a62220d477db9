/*
 * Converts between bytes and base64 text by packing three bytes into a 24-bit number and cutting
 * it into four 6-bit symbols, or the reverse. Encoding looks symbols up in the alphabet, and
 * decoding uses a reverse table built from it at compile time. Decoding first scans the whole
 * text, so its second loop can rely on valid symbols with padding only at the end.
 */
#include <pelmo/minisign/base64.h>

#include <array>

namespace pelmo::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = makeDecodeTable();

Error invalidSymbol(unsigned char c, std::size_t offset) {
  return fail("Invalid base64 symbol " + std::to_string(c) + " at offset " + std::to_string(offset));
}

}  // namespace

std::string encode(std::span<const std::uint8_t> bytes) {
  // Written in place: the bridge encodes payloads of megabytes.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char* to = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    *to++ = kAlphabet[(n >> 18) & 63];
    *to++ = kAlphabet[(n >> 12) & 63];
    *to++ = kAlphabet[(n >> 6) & 63];
    *to++ = kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // The string was filled with "=", so places not written here remain as padding. One byte 0x4d
  // gives "TQ==": two symbols written, two left.
  if (rest > 0) {
    std::uint32_t n = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
    *to++ = kAlphabet[(n >> 18) & 63];
    *to++ = kAlphabet[(n >> 12) & 63];
    if (rest == 2) *to = kAlphabet[(n >> 6) & 63];
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
  // Symbols are checked before the length so that a stray character is reported where it is.
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    if (kDecode[c] == kInvalid || padding > 0) {
      // A valid symbol after "=" is a padding error, as in "TQ=A"; a character outside the
      // alphabet is reported as such even there.
      if (padding > 0 && kDecode[c] != kInvalid) return fail("Invalid base64 padding");
      return invalidSymbol(c, i);
    }
  }
  if (text.size() % 4 != 0) return fail("Invalid base64 length " + std::to_string(text.size()));
  if (padding > 2) return fail("Invalid base64 padding");

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t n = 0;
    int symbols = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      unsigned char c = static_cast<unsigned char>(text[i + j]);
      // The shift also happens for "=", so the decoded bytes sit at the same bit positions in a
      // short group as in a full one.
      n <<= 6;
      if (c != '=') {
        n |= kDecode[c];
        ++symbols;
      }
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (symbols >= 3) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (symbols == 4) out.push_back(static_cast<std::uint8_t>(n));
    std::size_t last = i + symbols - 1;
    // Two symbols carry 12 bits for one byte and three carry 18 for two, so 4 or 2 bits are left
    // over and must be zero. "TR==" would also give 0x4d, but is refused with symbol 82 at offset
    // 1. This keeps one text for each byte sequence.
    if ((symbols == 2 && (n & 0xffff)) || (symbols == 3 && (n & 0xff))) {
      return fail("Invalid base64 last symbol " +
                  std::to_string(static_cast<unsigned char>(text[last])) + " at offset " +
                  std::to_string(last));
    }
    if (symbols < 2) return fail("Invalid base64 padding");
  }
  return out;
}

}  // namespace pelmo::base64
