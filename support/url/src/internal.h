#pragma once
// Pieces shared by the parser, the host parser and the Url class. Functions here append to
// an output string and report failure as a static text (nullptr on success), so the hot path
// allocates nothing it does not keep.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/url/url.h>

namespace pelmo::url::detail {

inline constexpr char kRelativeWithoutBase[] = "relative URL without a base";
inline constexpr char kMissingScheme[] = "missing scheme";
inline constexpr char kInvalidScheme[] = "invalid scheme";
inline constexpr char kEmptyHost[] = "empty host";
inline constexpr char kInvalidPort[] = "invalid port number";
inline constexpr char kPortOutOfRange[] = "port out of range";
inline constexpr char kInvalidIpv4[] = "invalid IPv4 address";
inline constexpr char kInvalidIpv6[] = "invalid IPv6 address";
inline constexpr char kInvalidIdn[] = "invalid international domain name";
inline constexpr char kInvalidDomainChar[] = "invalid domain character";
inline constexpr char kInvalidHostChar[] = "invalid host character";
inline constexpr char kTooLong[] = "URL too long";

bool inEncodeSet(unsigned char c, EncodeSet set);
void appendPercentEncoded(std::string& out, std::string_view utf8, EncodeSet set,
                          bool spaceAsPlus = false);
void appendPercentEncodedByte(std::string& out, unsigned char c);
void appendPercentDecoded(std::string& out, std::string_view input);

// The host parser: appends the serialised host to `out` (cleared first).
const char* parseHost(std::string_view input, bool isOpaque, std::string& out);
const char* domainToAsciiInto(std::string_view domain, bool beStrict, std::string& out);

inline bool isAsciiAlpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool isAsciiDigit(int c) { return c >= '0' && c <= '9'; }
inline bool isAsciiHexDigit(int c) {
  return isAsciiDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c | 0x20) : c; }
inline int hexValue(int c) { return isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// A read-only view of a URL record, built from a UrlRecord or from a Url's serialisation, so
// a base URL is read in place.
struct RecordView {
  std::string_view scheme;
  std::string_view username;
  std::string_view password;
  bool hasHost = false;
  std::string_view host;
  std::optional<std::uint16_t> port;
  std::string_view path;
  bool opaquePath = false;
  bool hasQuery = false;
  std::string_view query;
};

RecordView viewOf(const UrlRecord& record);
// The parser proper; `input` must already be valid UTF-8 with tabs and newlines removed and,
// without a state override, trimmed.
const char* runParser(std::string_view input, const RecordView* base, UrlRecord& url,
                      std::optional<State> stateOverride);
// Removes tabs and newlines (and, when trim, leading and trailing C0 controls and spaces) and
// replaces invalid UTF-8; returns `input` itself or a view of `scratch`.
std::string_view cleanInput(std::string_view input, bool trim, std::string& scratch);

}  // namespace pelmo::url::detail
