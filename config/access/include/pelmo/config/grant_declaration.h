#pragma once
// Grants in the deployment-grants form (docs/access-grants.md), read at run time: the same form,
// rules and error texts as the build's reader of config/access/deployment-grants.json
// (cmake/DeploymentGrants.cmake), for the grants a development build takes from PELMO_DEV_GRANTS.
//
// {
//   "allow": [ grant, ... ],
//   "deny":  [ grant, ... ]
// }
// grant: { "command": "<identifier>", "context": "local" | { "remote": "<URL pattern>" },
//          "windows": [ "<label glob>", ... ], "webviews": [ "<label glob>", ... ] }

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/deployment_grants.h>
#include <pelmo/support/result.h>

namespace pelmo::config {

// A grants file larger than this is refused unread.
inline constexpr std::size_t kMaxGrantFileBytes = 1024 * 1024;

// Reads a declaration. Fails with the first fault, worded as the build's reader words it
// ("allow[0].context must be \"local\" or {\"remote\": pattern}"), or, for a remote URL
// pattern that does not compile, "allow[0].context.remote \"<pattern>\": <cause>".
Result<GrantDeclarations> readGrantDeclaration(const nlohmann::json& value);
// The same from JSON text; text that is not JSON fails with "not valid JSON: <the parser's message>".
Result<GrantDeclarations> parseGrantDeclaration(std::string_view text);
// The same from a file: a regular file of at most kMaxGrantFileBytes (a FIFO or a device is
// refused without waiting on it). Every error names the file: "<path>: <cause>".
Result<GrantDeclarations> readGrantFile(const std::filesystem::path& path);

// The grant as the form writes it, on one line: {"command": ..., "context": ..., "windows": [...]}
// (members without entries left out).
std::string grantText(const GrantDeclaration& grant);

}  // namespace pelmo::config
