#pragma once
// Grants a deployment adds to the permission set, in the one form its sources use: the build's
// declaration (PELMO_DEPLOYMENT_GRANTS, checked at configure time and compiled in), the shop's
// settings file (read at start-up) and, in a development build, the grants file of a run
// (PELMO_DEV_GRANTS). docs/access-grants.md describes it. The files read at run time go
// through one reader (readGrantList), whose errors name the place of every fault.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/access_policy.h>
#include <pelmo/json/located_read.h>

namespace pelmo::config {

struct GrantDeclaration {
  std::string command;                // as the page sends it: "print_receipt", "plugin:dialog|message"
  std::optional<std::string> remote;  // URL pattern of the remote pages covered; nothing: local pages
  std::vector<std::string> windows;   // label globs
  std::vector<std::string> webviews;  // label globs
  friend bool operator==(const GrantDeclaration&, const GrantDeclaration&) = default;
};

struct GrantDeclarations {
  std::vector<GrantDeclaration> allow;
  std::vector<GrantDeclaration> deny;
  friend bool operator==(const GrantDeclarations&, const GrantDeclarations&) = default;
};

// The build's declaration, compiled in.
const GrantDeclarations& builtInGrants();

// What a start adds to the deployment's permission set (a development build's run).
struct PolicyAdditions {
  // Grants added after the deployment's (PELMO_DEV_GRANTS).
  GrantDeclarations grants;
  // The web application of this run (--app-url) is at `movedTo` instead of `movedFrom` (both
  // origins): a remote grant whose pattern begins with `movedFrom`, the deployment's and the
  // added ones alike, covers the same pages of `movedTo`. Empty: nothing moves.
  std::string movedFrom;
  std::string movedTo;
};

// The base table plus `deployment` (the build's grants, or the shop's settings' in their
// place) plus `additions`. Fails only when a remote URL pattern does not compile.
Result<AccessPolicy> buildAccessPolicy(const GrantDeclarations& deployment, const PolicyAdditions& additions = {});

// `pattern` with a leading `from` (followed by "/", "?", "#" or nothing) replaced by `to`.
std::string movedPattern(std::string_view pattern, std::string_view from, std::string_view to);

// `grant` of `identifier` in the declaration's form, as a grants file would declare it.
GrantDeclaration declaredForm(std::string_view identifier, const CommandGrant& grant);

// Every command a page can call (the program's, the bridge's and the services'), from
// config/access/implemented-commands.txt, which a test keeps equal to the command tables. A
// grant may name no other.
const std::vector<std::string_view>& implementedCommands();
bool isImplementedCommand(std::string_view identifier);

// Reads the list at `path` ("grants.allow") of a located JSON text: an array of grants in the
// declaration's form, each checked as the configure step checks the build's (and its URL
// pattern compiled). Every fault is added to `errors`; the grants read without one are
// answered.
std::vector<GrantDeclaration> readGrantList(const json::LocatedValue& list, const std::string& path, bool allow,
                                            std::vector<json::LocatedError>& errors);

// The text of a grants file, {"allow": [grant, ...], "deny": [grant, ...]} (either list may be
// left out), each list read by readGrantList. Every fault is added to `errors`; the grants read
// without one are answered.
GrantDeclarations readGrantDeclarations(std::string_view text, std::vector<json::LocatedError>& errors);

// A grants file larger than this is refused unread.
inline constexpr std::size_t kMaxGrantFileBytes = 1024 * 1024;

struct GrantFile {
  GrantDeclarations grants;
  std::vector<json::FileError> errors;  // any: the file is refused whole
  bool refused() const { return !errors.empty(); }
};
// The grants file at `path`, named by the user for themselves (a development build's
// PELMO_DEV_GRANTS): a regular file of at most kMaxGrantFileBytes, whoever owns it, opened
// without waiting on a named pipe. A missing file is a fault.
GrantFile readGrantFile(const std::filesystem::path& path);

// The grants in the declaration's form.
nlohmann::ordered_json grantListJson(const std::vector<GrantDeclaration>& grants);
// One grant as the form writes it, on one line: {"command":...,"context":...,"windows":[...]}
// (members without entries left out).
std::string grantText(const GrantDeclaration& grant);

}  // namespace pelmo::config
