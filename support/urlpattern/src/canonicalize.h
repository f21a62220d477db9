#pragma once
// The component canonicalisers: each runs the URL parser on a dummy URL so that pattern text
// and matched input are encoded the way URLs encode them. Failures are error texts.

#include <optional>
#include <string>
#include <string_view>

#include <pelmo/support/result.h>

namespace pelmo::urlpattern::detail {

Result<std::string> canonicalizeProtocol(std::string_view value);
Result<std::string> canonicalizeUsername(std::string_view value);
Result<std::string> canonicalizePassword(std::string_view value);
Result<std::string> canonicalizeHostname(std::string_view value);
Result<std::string> canonicalizeHostnameForProtocol(std::string_view value, std::string_view protocol);
Result<std::string> canonicalizeIpv6Hostname(std::string_view value);
Result<std::string> canonicalizePort(std::string_view value);
Result<std::string> canonicalizePortForProtocol(std::string_view value, std::string_view protocol);
Result<std::string> canonicalizePathname(std::string_view value);
Result<std::string> canonicalizeOpaquePathname(std::string_view value);
Result<std::string> canonicalizeSearch(std::string_view value);
Result<std::string> canonicalizeHash(std::string_view value);

}  // namespace pelmo::urlpattern::detail
