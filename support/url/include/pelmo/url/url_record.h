#pragma once
// The URL record of the WHATWG URL Standard and its basic parser, for callers that follow the
// standard's algorithms step by step (URL Pattern canonicalisation runs the basic parser on a
// fresh record with a state override). Everyday code uses pelmo::url::Url instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>

namespace pelmo::url {

// The basic URL parser's states, named as in the standard.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Hostname,
  Port,
  File,
  FileHost,
  FileSlash,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A URL record. A default-constructed record is the standard's "new URL record": empty scheme,
// username and password, null host, port, query and fragment, and an empty path list.
//
// The path is kept in serialised form: for a path list it is every segment preceded by "/"
// ("" for the empty list, "/a/b" for « a, b », "/" for « "" »); with `opaquePath` it is the
// opaque path string itself.
struct UrlRecord {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised host: domain, "1.2.3.4", "[::1]", opaque or ""
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaquePath = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool isSpecial() const;
  bool includesCredentials() const { return !username.empty() || !password.empty(); }
  // The standard's URL serializer (without the fragment when excludeFragment).
  std::string serialize(bool excludeFragment = false) const;
  // The standard's URL path serializer ("/." prefix not included).
  const std::string& serializedPath() const { return path; }
};

// The basic URL parser. Without a state override it parses `input` (leading and trailing C0
// control or space removed, tab and newline removed) into `url`, which should be a new record,
// against `base` (may be null). With a state override `url` is modified in place as the URL
// setters and URL Pattern canonicalisation need; the parser then returns success without
// changing `url` wherever the standard says "return" and fails where it says "return failure".
// Failure texts are those listed in <pelmo/url/url.h>.
Result<void> basicParse(std::string_view input, const UrlRecord* base, UrlRecord& url,
                        std::optional<State> stateOverride = std::nullopt);

}  // namespace pelmo::url
