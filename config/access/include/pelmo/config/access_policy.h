#pragma once
// The page permission set: which native commands page script may call, from which window and
// web view, and from which kind of page. Built once at start-up from the compiled-in table
// and never changed; resolve() answers under the policy's one lock.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/origin.h>
#include <pelmo/glob/glob.h>
#include <pelmo/support/result.h>
#include <pelmo/urlpattern/url_pattern.h>

namespace pelmo::config {

// Which pages a grant covers: local pages, or remote pages whose URL the pattern accepts.
class GrantContext {
 public:
  enum class Kind { Local, Remote };

  static GrantContext local() { return GrantContext(); }
  // `source` is the pattern string the grant was declared with (what the trace names).
  static GrantContext remote(urlpattern::UrlPattern pattern, std::string source = {}) {
    return GrantContext(std::move(pattern), std::move(source));
  }

  Kind kind() const { return pattern_ ? Kind::Remote : Kind::Local; }
  const urlpattern::UrlPattern* remotePattern() const { return pattern_ ? &*pattern_ : nullptr; }
  const std::string& remoteSource() const { return source_; }
  // A local context matches only local origins, a remote one only remote origins whose URL
  // its pattern accepts.
  bool matches(const Origin& origin) const;

 private:
  GrantContext() = default;
  GrantContext(urlpattern::UrlPattern pattern, std::string source)
      : pattern_(std::move(pattern)), source_(std::move(source)) {}
  std::optional<urlpattern::UrlPattern> pattern_;
  std::string source_;
};

struct CommandGrant {
  GrantContext context = GrantContext::local();
  std::vector<glob::Glob> windows;
  std::vector<glob::Glob> webviews;
  std::optional<std::string> scope;  // key into the policy's command scopes

  // At least one web-view pattern matches the web-view label, or one window pattern the window label.
  bool coversLabels(std::string_view windowLabel, std::string_view webviewLabel) const;
};

using ScopeValues = std::vector<nlohmann::json>;
using GrantMap = std::map<std::string, std::vector<CommandGrant>, std::less<>>;
using ScopeMap = std::map<std::string, ScopeValues, std::less<>>;

inline constexpr std::string_view kServiceCommandPrefix = "plugin:";

class AccessPolicy {
 public:
  AccessPolicy(GrantMap allowed, GrantMap denied, ScopeMap commandScopes, ScopeMap globalScopes);
  AccessPolicy(AccessPolicy&& other) noexcept;
  AccessPolicy& operator=(AccessPolicy&& other) noexcept;
  AccessPolicy(const AccessPolicy&) = delete;
  AccessPolicy& operator=(const AccessPolicy&) = delete;

  // The allowed entries for the identifier (exactly as the page sent it) that cover the
  // window or web view and the origin, in declaration order; empty when none does or when a
  // denied entry for it matches the origin. Never fails.
  std::vector<CommandGrant> resolve(std::string_view identifier, std::string_view windowLabel,
                                    std::string_view webviewLabel, const Origin& origin) const;
  // True when the policy holds entries for commands without the "plugin:" prefix.
  bool definesProgramCommands() const { return programCommands_; }

  const GrantMap& allowed() const { return allowed_; }
  const GrantMap& denied() const { return denied_; }
  const ScopeMap& commandScopes() const { return commandScopes_; }
  const ScopeMap& globalScopes() const { return globalScopes_; }

 private:
  mutable std::unique_ptr<std::mutex> lock_;
  GrantMap allowed_;
  GrantMap denied_;
  ScopeMap commandScopes_;
  ScopeMap globalScopes_;
  bool programCommands_ = false;
};

bool isProgramCommand(std::string_view identifier);

// The admission rule of the page bridge, for one request: a program command from a local
// page is admitted whatever the policy answers unless the policy defines program-command
// entries; every other call needs at least one grant. `grants` are the entries to hand to
// the command. (The bridge's own channel-data fetch is admitted before this is asked.)
struct Admission {
  bool admitted = false;
  std::vector<CommandGrant> grants;
};
Admission admit(const AccessPolicy& policy, std::string_view identifier, std::string_view windowLabel,
                std::string_view webviewLabel, const Origin& origin);

// The program's permission set: the base table (below) plus the grants of the deployment
// declaration compiled into the program. Fails only when a declared remote URL pattern does
// not compile. With the shipped (empty) declaration it equals the base table.
Result<AccessPolicy> buildAccessPolicy();
// The base table alone: the granted service commands for local pages in window "main".
AccessPolicy buildBaseAccessPolicy();

// One granted command of the shipped table, by service.
struct ServiceCommands {
  std::string_view service;
  std::vector<std::string_view> commands;
};
const std::vector<ServiceCommands>& shippedServiceCommands();

}  // namespace pelmo::config
