/*
 * Normalises the text of one URL component at a time. Where a component has a parser state of its
 * own, the function copies a prepared dummy record, starts the URL parser in that state and reads
 * the field back. The protocol is parsed as part of a whole URL, the username and password are
 * just percent-encoded, and IPv6 text is checked character by character. An empty value yields an
 * empty string, and a parser failure becomes an error naming the component and the value.
 */
#include "canonicalize.h"

#include <pelmo/url/url.h>
#include <pelmo/url/url_record.h>

namespace pelmo::urlpattern::detail {

namespace {

using url::State;
using url::UrlRecord;

// "https://dummy.invalid/", parsed once.
const UrlRecord& dummyUrl() {
  // Built on first use, which C++ guarantees happens once even with several threads; the
  // canonicalisers copy it before changing fields.
  static const UrlRecord dummy = [] {
    UrlRecord record;
    (void)url::basicParse("https://dummy.invalid/", nullptr, record);
    return record;
  }();
  return dummy;
}

Error invalid(std::string_view component, std::string_view value, const std::string& why) {
  return fail("invalid " + std::string(component) + " \"" + std::string(value) + "\": " + why);
}

}  // namespace

Result<std::string> canonicalizeProtocol(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord parsed;
  // The value is completed to a full URL so that the parser sees where the scheme ends; "HTTPS"
  // comes out as "https".
  const std::string input = std::string(value) + "://dummy.test";
  if (Result<void> r = url::basicParse(input, nullptr, parsed); !r) return invalid("protocol", value, r.error());
  return parsed.scheme;
}

Result<std::string> canonicalizeUsername(std::string_view value) {
  return url::percentEncode(value, url::EncodeSet::Userinfo);
}

Result<std::string> canonicalizePassword(std::string_view value) {
  return url::percentEncode(value, url::EncodeSet::Userinfo);
}

// An empty protocol means none was given; the hostname is then read as a special URL's.
static Result<std::string> hostnameWith(std::string_view value, const std::string* protocol) {
  if (value.empty()) return std::string();
  UrlRecord dummy = dummyUrl();
  // The scheme decides how the parser reads a host: a special one gets domain processing, another
  // an opaque host. The dummy's own https stays when no protocol is known.
  if (protocol && !protocol->empty()) dummy.scheme = *protocol;
  if (Result<void> r = url::basicParse(value, nullptr, dummy, State::Hostname); !r) {
    return invalid("hostname", value, r.error());
  }
  return dummy.host.value_or(std::string());
}

Result<std::string> canonicalizeHostname(std::string_view value) { return hostnameWith(value, nullptr); }

Result<std::string> canonicalizeHostnameForProtocol(std::string_view value, std::string_view protocol) {
  const std::string scheme(protocol);
  return hostnameWith(value, &scheme);
}

// Checks characters, not structure, so part of an address such as "[::" is accepted, and "[::FF]"
// becomes "[::ff]".
Result<std::string> canonicalizeIpv6Hostname(std::string_view value) {
  std::string result;
  result.reserve(value.size());
  for (char c : value) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex && c != '[' && c != ']' && c != ':') {
      return fail("invalid hostname \"" + std::string(value) + "\": not an IPv6 address");
    }
    result.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return result;
}

// Without a protocol no port is a default one, so "443" in a pattern stays "443". A value
// that does not begin with a digit is refused (the port state would silently ignore it).
static Result<std::string> portWith(std::string_view value, const std::string* protocol) {
  if (value.empty()) return std::string();
  // Leading tabs and line breaks are passed over, so "\t80" reaches the parser while "x80" is
  // refused here.
  std::size_t first = value.find_first_not_of("\t\n\r");
  if (first == std::string_view::npos || value[first] < '0' || value[first] > '9') {
    return invalid("port", value, "not a number");
  }
  UrlRecord dummy = dummyUrl();
  // With "https" here the parser drops 443 as the default port and the result is empty; with an
  // empty scheme 443 is kept.
  dummy.scheme = protocol ? *protocol : std::string();
  if (Result<void> r = url::basicParse(value, nullptr, dummy, State::Port); !r) {
    return invalid("port", value, r.error());
  }
  return dummy.port ? std::to_string(*dummy.port) : std::string();
}

Result<std::string> canonicalizePort(std::string_view value) { return portWith(value, nullptr); }

Result<std::string> canonicalizePortForProtocol(std::string_view value, std::string_view protocol) {
  const std::string scheme(protocol);
  return portWith(value, &scheme);
}

Result<std::string> canonicalizePathname(std::string_view value) {
  if (value.empty()) return std::string();
  const bool leadingSlash = value.front() == '/';
  // A value without a leading slash gets "/-" in front, and both characters are cut off again
  // afterwards: "a b" is parsed as "/-a b", becomes "/-a%20b" and returns "a%20b". The '-' also
  // keeps a leading ".." from being taken as a dot segment.
  std::string modified = leadingSlash ? std::string() : std::string("/-");
  modified += value;
  UrlRecord dummy = dummyUrl();
  // The dummy's own path would otherwise come out ahead of the value.
  dummy.path.clear();
  if (Result<void> r = url::basicParse(modified, nullptr, dummy, State::PathStart); !r) {
    return invalid("pathname", value, r.error());
  }
  std::string result = dummy.serializedPath();
  if (!leadingSlash) result.erase(0, 2);
  return result;
}

Result<std::string> canonicalizeOpaquePathname(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord dummy = dummyUrl();
  dummy.path.clear();
  dummy.opaquePath = true;
  if (Result<void> r = url::basicParse(value, nullptr, dummy, State::OpaquePath); !r) {
    return invalid("pathname", value, r.error());
  }
  return dummy.serializedPath();
}

Result<std::string> canonicalizeSearch(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord dummy = dummyUrl();
  // The query has to be present, and empty, before the parser starts in the middle of it. The
  // value is expected without its '?'.
  dummy.query = std::string();
  if (Result<void> r = url::basicParse(value, nullptr, dummy, State::Query); !r) {
    return invalid("search", value, r.error());
  }
  return dummy.query.value_or(std::string());
}

Result<std::string> canonicalizeHash(std::string_view value) {
  if (value.empty()) return std::string();
  UrlRecord dummy = dummyUrl();
  // Present and empty for the same reason as the query in canonicalizeSearch; the value comes
  // without its '#'.
  dummy.fragment = std::string();
  if (Result<void> r = url::basicParse(value, nullptr, dummy, State::Fragment); !r) {
    return invalid("hash", value, r.error());
  }
  return dummy.fragment.value_or(std::string());
}

}  // namespace pelmo::urlpattern::detail
