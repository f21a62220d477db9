/*
 * Text and address helpers for the content scheme. They work on the strings directly, apart from
 * percent-decoding, and windowStartUrl produces the kind of address that originOf later reduces to
 * an origin.
 */
#include "text.h"

#include <pelmo/host/content_scheme.h>
#include <pelmo/support/utf8.h>
#include <pelmo/url/url.h>

#include <cctype>
#include <cstdint>

namespace pelmo::host {

namespace detail {

// The size test comes first because the subtraction would wrap around for a text shorter than the
// suffix.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace detail

// Decoding comes first, as the escapes themselves may spell bytes that are not valid UTF-8.
std::string percentDecodeLossy(std::string_view text) { return utf8::replaceInvalid(url::percentDecode(text)); }

std::string originOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "null";
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "data") return "null";
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return "null";
  rest.remove_prefix(2);
  // The authority is cut out before the "@" search, so an "@" in the path or query cannot shift
  // the host.
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  // A port follows the last ":" unless that colon is inside an IPv6 literal.
  if (const std::size_t portColon = authority.rfind(':');
      portColon != std::string_view::npos && authority.find(']', portColon) == std::string_view::npos) {
    // "[::1]:8080" splits into "[::1]" and "8080"; in "[::1]" a bracket follows the last colon, so
    // all of it stays the host.
    host = authority.substr(0, portColon);
    port = authority.substr(portColon + 1);
  }
  if (host.empty()) return "null";
  std::string origin = scheme + "://";
  for (char c : host) origin.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  const bool defaultPort = (port == "80" && (scheme == "http" || scheme == "ws")) ||
                           (port == "443" && (scheme == "https" || scheme == "wss"));
  if (!port.empty() && !defaultPort) {
    origin += ":";
    origin += port;
  }
  return origin;
}

std::string windowStartUrl(std::string_view windowUrl) {
  // An absolute URL has a scheme: letters, digits, "+", "-", "." up to a ":".
  const std::size_t colon = windowUrl.find(':');
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(windowUrl[0]))) {
    bool scheme = true;
    // A colon alone proves nothing: in "docs/a:b" the slash before it rules out a scheme, so the
    // text is joined as a relative path.
    for (char c : windowUrl.substr(0, colon)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
        scheme = false;
        break;
      }
    }
    if (scheme) return std::string(windowUrl);
  }
  // Leading slashes go because the root already ends in one; "/index.html" and an empty url both
  // give the bare root.
  std::string_view path = windowUrl;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path == "index.html") return std::string(kContentRoot);
  return std::string(kContentRoot) + std::string(path);
}

}  // namespace pelmo::host
