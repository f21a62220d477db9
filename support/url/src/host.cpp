// The host parser: IPv6, IPv4, opaque hosts and domains (UTS #46 through ICU).
#include <array>
#include <cstring>

#include <unicode/uidna.h>

#include "internal.h"

#include <pelmo/support/utf8.h>

namespace pelmo::url {
namespace detail {
namespace {

// Used for opaque hosts. "%" is not in this set, so existing percent-escapes pass, and control
// characters outside it are left for percent-encoding instead of being refused.
bool isForbiddenHostCodePoint(unsigned char c) {
  switch (c) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Built at compile time and indexed by an unsigned byte, so each possible index is in range.
// Unlike the opaque set it holds "%", DEL and all controls up to 0x20.
constexpr std::array<bool, 256> kForbiddenDomain = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= 0x20; ++c) table[c] = true;
  for (unsigned char c : std::string_view("#/:<>?@[\\]^|%\x7f")) table[c] = true;
  return table;
}();

bool isForbiddenDomainCodePoint(unsigned char c) { return kForbiddenDomain[c]; }

// --- IPv6 -------------------------------------------------------------------------------

bool parseIpv6(std::string_view input, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  int pieceIndex = 0;
  // Index of the first piece after "::", or -1 while none has been seen.
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Returns -1 past the end, which no input byte can equal, so the code below can look ahead
  // without bounds checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };
  if (at(p) == ':') {
    // A leading colon is valid just as the first half of "::".
    if (at(p + 1) != ':') return false;
    p += 2;
    ++pieceIndex;
    compress = pieceIndex;
  }
  while (at(p) != -1) {
    if (pieceIndex == 8) return false;
    if (at(p) == ':') {
      // A second "::" would make the number of omitted zero pieces ambiguous.
      if (compress != -1) return false;
      ++p;
      // Skipping an index makes "::" stand for at least one zero piece.
      ++pieceIndex;
      compress = pieceIndex;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && isAsciiHexDigit(at(p))) {
      value = value * 16 + hexValue(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return false;
      // The digits just read as hex are the first decimal number of an embedded IPv4 address, so
      // they are read again from their start.
      p -= length;
      // The IPv4 tail fills two pieces, so it can begin at piece 6 at the latest.
      if (pieceIndex > 6) return false;
      int numbersSeen = 0;
      while (at(p) != -1) {
        int ipv4Piece = -1;
        if (numbersSeen > 0) {
          if (at(p) == '.' && numbersSeen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!isAsciiDigit(at(p))) return false;
        while (isAsciiDigit(at(p))) {
          const int number = at(p) - '0';
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            // Refuses a leading zero such as "01", while a lone "0" is accepted.
            return false;
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          // Checked after each digit, so the number cannot grow far enough to overflow.
          if (ipv4Piece > 255) return false;
          ++p;
        }
        address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return false;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon at the end, as in "1:", has no piece after it. In "1::" the second colon is
      // still there and is handled by the next round.
      if (at(p) == -1) return false;
    } else if (at(p) != -1) {
      return false;
    }
    address[pieceIndex] = static_cast<std::uint16_t>(value);
    ++pieceIndex;
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, leaving zeros in the gap. "1::2" stores 2 at
    // index 2 with compress 2 and pieceIndex 3, so one swap carries it to index 7.
    int swaps = pieceIndex - compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    // Without "::" all eight pieces must be written out.
    return false;
  }
  return true;
}

void appendHex(std::string& out, std::uint16_t value) {
  char digits[4];
  int count = 0;
  // Collects the digits from the lowest up and then emits them in reverse. The do-while gives zero
  // its single "0", and other values get no leading zeros.
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (count > 0) out.push_back(digits[--count]);
}

void serializeIpv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1, bestLength = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    // The strict comparison keeps the first of equally long runs, and starting from 1 leaves a
    // lone zero piece uncompressed.
    if (j - i > bestLength) {
      bestLength = j - i;
      compress = i;
    }
    i = j;
  }
  out.push_back('[');
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its own colon, so one more completes "::"; at
      // index 0 both are needed. 1:0:0:2:0:0:0:3 becomes "[1:0:0:2::3]".
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    appendHex(out, address[i]);
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// --- IPv4 -------------------------------------------------------------------------------

// Parses one dotted part; values above 2^32 saturate (they fail the range checks anyway).
bool parseIpv4Number(std::string_view input, std::uint64_t& value) {
  // Makes empty parts fail, as in "1..2".
  if (input.empty()) return false;
  int radix = 10;
  // A bare "0x" passes with the value 0, since no digits remain to be checked. A single "0" stays
  // decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  for (char ch : input) {
    int digit;
    if (radix == 16) {
      if (!isAsciiHexDigit(ch)) return false;
      digit = hexValue(ch);
    } else {
      if (!isAsciiDigit(ch)) return false;
      digit = ch - '0';
      if (digit >= radix) return false;
    }
    value = value * radix + digit;
    // Capping after each digit keeps the next multiplication within 64 bits for input of any
    // length, while the capped value still exceeds every limit in parseIpv4.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return true;
}

std::string_view lastIpv4Part(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." ends in "4".
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  const auto dot = input.rfind('.');
  return dot == std::string_view::npos ? input : input.substr(dot + 1);
}

// Decides whether parseHost must read a domain as IPv4. Once this answers true, a failure in
// parseIpv4 fails the host; there is no return to treating it as a name.
bool endsInANumber(std::string_view input) {
  if (input == ".") return false;
  const std::string_view last = lastIpv4Part(input);
  if (last.empty()) return false;
  bool allDigits = true;
  for (char ch : last) allDigits = allDigits && isAsciiDigit(ch);
  // Digits alone are enough, even if they are no valid number: "a.09" counts although 9 is not an
  // octal digit, and is then refused by parseIpv4.
  if (allDigits) return true;
  std::uint64_t ignored;
  return parseIpv4Number(last, ignored);
}

bool parseIpv4(std::string_view input, std::uint32_t& address) {
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = input.find('.', start);
    const std::string_view part =
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Comes before the store, so a fifth part cannot write past `numbers`.
    if (count == 4) return false;
    if (!parseIpv4Number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  // The last part fills all bytes the earlier ones leave: up to 255 with four parts, below 2^24
  // with two. "127.1" gives 1 + (127 << 24), which is 127.0.0.1.
  const std::uint64_t limit = 1ull << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return false;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(ipv4);
  return true;
}

void serializeIpv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out.append(std::to_string((address >> (8 * i)) & 0xFF));
    if (i != 0) out.push_back('.');
  }
}

// --- Domains ----------------------------------------------------------------------------

const UIDNA* uts46() {
  // Opened once on first use, with thread-safe initialisation, and kept for the life of the
  // process. A null result is kept as well, and domainToAsciiInto then reports kInvalidIdn.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* result = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                              UIDNA_NONTRANSITIONAL_TO_ASCII |
                                              UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                          &status);
    return U_FAILURE(status) ? nullptr : result;
  }();
  return idna;
}

const UIDNA* uts46Strict() {
  // A separate instance is needed because ICU fixes the options when it is opened; this one adds
  // the STD3 rules.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* result = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                              UIDNA_NONTRANSITIONAL_TO_ASCII |
                                              UIDNA_NONTRANSITIONAL_TO_UNICODE |
                                              UIDNA_USE_STD3_RULES,
                                          &status);
    return U_FAILURE(status) ? nullptr : result;
  }();
  return idna;
}

// ASCII domains are only lowercased, as browsers do: labels with the "xn--" prefix are kept
// as given, not decoded and checked (a host "xn--" or "xn--pokxncvks" stays as it is).
bool isAscii(std::string_view domain) {
  for (char c : domain) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Returns null on success and a failure text otherwise. `out` is cleared before `domain` is read,
// so `domain` must not be a view into it.
const char* domainToAsciiInto(std::string_view domain, bool beStrict, std::string& out) {
  out.clear();
  if (!beStrict && isAscii(domain)) {
    out.assign(domain);
    for (char& c : out) c = asciiLower(c);
    return out.empty() ? kInvalidIdn : nullptr;
  }
  const UIDNA* idna = beStrict ? uts46Strict() : uts46();
  if (idna == nullptr || domain.size() > 0x7FFFFFFF) return kInvalidIdn;
  // A first guess at the size. If it is too small, ICU reports the length it needs and the second
  // attempt uses exactly that.
  out.resize(domain.size() * 2 + 64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<std::size_t>(length));
      continue;
    }
    if (U_FAILURE(status)) return kInvalidIdn;
    // ICU reports problems with the name in info.errors, apart from `status`. Hyphen placement is
    // accepted in both modes, while empty or overlong labels and overlong names are accepted only
    // without beStrict.
    std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                            UIDNA_ERROR_HYPHEN_3_4;
    if (!beStrict) {
      ignored |= UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                 UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
    }
    if ((info.errors & ~ignored) != 0) return kInvalidIdn;
    // Cuts the buffer back from its working size to the text ICU wrote.
    out.resize(static_cast<std::size_t>(length));
    return out.empty() ? kInvalidIdn : nullptr;
  }
  return kInvalidIdn;
}

// Writes the serialised host to `out` and returns null, or returns a failure text, in which case
// `out` may hold partial output. Brackets are checked first, so IPv6 is recognised for opaque
// hosts too. An empty opaque host succeeds with empty output, while an empty domain fails with
// kInvalidIdn.
const char* parseHost(std::string_view input, bool isOpaque, std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::array<std::uint16_t, 8> address;
    if (!parseIpv6(input.substr(1, input.size() - 2), address)) return kInvalidIpv6;
    serializeIpv6(address, out);
    return nullptr;
  }
  if (isOpaque) {
    for (char c : input) {
      if (isForbiddenHostCodePoint(static_cast<unsigned char>(c))) return kInvalidHostChar;
    }
    appendPercentEncoded(out, input, EncodeSet::C0Control);
    return nullptr;
  }
  // Kept per thread so that their capacity is reused between calls. `domainView` may point into
  // either, so they must stay unchanged until the conversion below is done.
  thread_local std::string decoded;
  thread_local std::string domain;
  std::string_view domainView = input;
  if (input.find('%') != std::string_view::npos) {
    decoded.clear();
    appendPercentDecoded(decoded, input);
    // Decoded bytes need not be UTF-8, which the conversion expects, so invalid sequences are
    // replaced first.
    if (utf8::isValid(decoded)) {
      domainView = decoded;
    } else {
      domain.clear();
      utf8::appendReplacingInvalid(domain, decoded);
      domainView = domain;
    }
  }
  if (const char* error = domainToAsciiInto(domainView, false, out)) return error;
  // Checked on the converted name because decoding and mapping can produce forbidden characters:
  // "a%2Fb" has become "a/b" by now.
  for (char c : out) {
    if (isForbiddenDomainCodePoint(static_cast<unsigned char>(c))) return kInvalidDomainChar;
  }
  if (endsInANumber(out)) {
    std::uint32_t address;
    if (!parseIpv4(out, address)) return kInvalidIpv4;
    out.clear();
    serializeIpv4(address, out);
  }
  return nullptr;
}

}  // namespace detail

// Runs the conversion step alone: unlike parseHost it neither percent-decodes nor recognises IP
// addresses.
Result<std::string> domainToAscii(std::string_view domain, bool beStrict) {
  std::string out;
  if (const char* error = detail::domainToAsciiInto(domain, beStrict, out)) return fail(error);
  return out;
}

}  // namespace pelmo::url
