#pragma once
// URL parsing and serialisation following the WHATWG URL Standard (UTF-8 input, UTF-8 query
// encoding), with the percent-encoding helpers, domain to ASCII (UTS #46 through ICU) and the
// URL class's getters and setters.
//
// Parse failures are reported with one of these texts, naming the validation error that ended
// parsing:
//   "relative URL without a base"   relative input and no base
//   "missing scheme"                relative input against a base with an opaque path
//   "empty host"                    special URL (or URL with credentials or port) without host
//   "invalid port number"           port with a character other than an ASCII digit
//   "port out of range"             port above 65535
//   "invalid IPv4 address"          host that ends in a number but is no valid IPv4 address
//   "invalid IPv6 address"          bracketed host that is no valid IPv6 address
//   "invalid international domain name"  domain to ASCII failed (UTS #46 processing)
//   "invalid domain character"      domain with a forbidden domain code point
//   "invalid host character"        opaque host with a forbidden host code point, or a ":"
//                                   given to the hostname state override
//   "invalid scheme"                scheme state override given a value that is no scheme
//   "URL too long"                  serialisation longer than 4 GiB - 1 (offsets are 32-bit)
// The base-string overload of Url::parse reports the base's failure text when the base fails.
//
// Input that is not valid UTF-8 is read as utf8Replace gives it. Domains that are ASCII after
// percent-decoding are only lowercased: labels beginning "xn--" are kept as given, without
// Punycode decoding or UTS #46 checks, as the web-platform-tests URL data expects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>
#include <pelmo/url/url_record.h>

namespace pelmo::url {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component, FormUrlencoded };

// UTF-8 percent-encodes every byte of `utf8` in `set` (bytes >= 0x80 are in every set). With
// spaceAsPlus, U+0020 becomes "+" (application/x-www-form-urlencoded serialisation).
std::string percentEncode(std::string_view utf8, EncodeSet set, bool spaceAsPlus = false);
// Percent-decodes to bytes; "%" not followed by two hex digits stays as it is. The result is
// not UTF-8-validated.
std::string percentDecode(std::string_view input);
// "UTF-8 decode without BOM" re-encoded as UTF-8: each maximal invalid subpart becomes U+FFFD.
std::string utf8Replace(std::string_view bytes);

bool isSpecialScheme(std::string_view scheme);  // ftp, file, http, https, ws, wss
std::optional<std::uint16_t> defaultPort(std::string_view scheme);

// The standard's "domain to ASCII" (UTS #46 non-transitional, CheckBidi, CheckJoiners,
// UseSTD3ASCIIRules and VerifyDnsLength = beStrict). Without beStrict an ASCII domain is only
// lowercased (see above). Fails with "invalid international domain name", also for an empty
// result. Forbidden domain code points are checked by the host parser, not here.
Result<std::string> domainToAscii(std::string_view domain, bool beStrict = false);

// A parsed URL. Holds its serialisation and the offsets of the components in it, so getters
// are substrings and parsing allocates once. A default-constructed Url is the new URL record
// (href ":").
class Url {
 public:
  Url();

  static Result<Url> parse(std::string_view input, const Url* base = nullptr);
  // The base is parsed first; its failure is the failure.
  static Result<Url> parse(std::string_view input, std::string_view base);

  // The record's serialisation must be shorter than 4 GiB.
  static Url fromRecord(const UrlRecord& record);
  UrlRecord record() const;

  const std::string& href() const { return href_; }
  std::string origin() const;  // ASCII serialisation; "null" for an opaque origin
  std::string protocol() const;
  std::string_view scheme() const { return std::string_view(href_).substr(0, schemeEnd_); }
  std::string username() const;
  std::string password() const;
  std::string host() const;      // hostname and ":port" when there is a port
  std::string hostname() const;  // "" when the host is null
  std::string port() const;      // "" when the port is null
  std::string pathname() const;
  std::string search() const;  // "" or "?" and the query (never just "?")
  std::string hash() const;    // "" or "#" and the fragment (never just "#")

  bool isSpecial() const { return special_; }
  bool hasOpaquePath() const { return opaquePath_; }
  bool hasHost() const { return hasHost_; }
  std::optional<std::uint16_t> portNumber() const { return port_; }
  bool hasQuery() const { return queryEnd_ > pathEnd_; }
  bool hasFragment() const { return href_.size() > queryEnd_; }

  // The URL class's setters. Those returning bool answer false when the value was not applied
  // because the basic URL parser failed on it or the URL cannot take the component (opaque
  // path; port of a URL without host or of a file URL). Values the standard ignores without a
  // failure (a special scheme changed to a non-special one, a port setter given "abc") leave
  // the URL unchanged and answer true. A host followed by a port out of range ("h:65536")
  // changes the host, keeps the port and answers false, as the standard's setter does.
  bool setProtocol(std::string_view value);
  void setUsername(std::string_view value);
  void setPassword(std::string_view value);
  bool setHost(std::string_view value);
  bool setHostname(std::string_view value);
  bool setPort(std::string_view value);
  void setPathname(std::string_view value);
  void setSearch(std::string_view value);
  void setHash(std::string_view value);

  bool operator==(const Url& other) const { return href_ == other.href_; }
  bool operator!=(const Url& other) const { return !(*this == other); }

 private:
  friend struct UrlAccess;

  // href_ = scheme ":" ["//" [username [":" password] "@"] host [":" port]] ["/."] path
  //         ["?" query] ["#" fragment]
  std::string href_;
  std::uint32_t schemeEnd_ = 0;      // the ":" after the scheme
  std::uint32_t usernameEnd_ = 1;    // username is [schemeEnd_ + 3, usernameEnd_) with a host
  std::uint32_t passwordEnd_ = 1;    // password is (usernameEnd_, passwordEnd_) when non-empty
  std::uint32_t hostBegin_ = 1;
  std::uint32_t hostEnd_ = 1;
  std::uint32_t pathBegin_ = 1;
  std::uint32_t pathEnd_ = 1;        // "?" when there is a query
  std::uint32_t queryEnd_ = 1;       // "#" when there is a fragment
  std::optional<std::uint16_t> port_;
  bool hasHost_ = false;
  bool opaquePath_ = false;
  bool special_ = false;
};

}  // namespace pelmo::url
