#include <pelmo/config/access_policy.h>

#include <algorithm>

#include <pelmo/config/deployment_grants.h>

namespace pelmo::config {

bool GrantContext::matches(const Origin& origin) const {
  // No pattern means a local context, which never matches a remote page.
  if (!pattern_) return origin.kind == Origin::Kind::Local;
  // The kind is tested first, so the pattern never sees a local origin's empty URL.
  return origin.kind == Origin::Kind::Remote && pattern_->test(origin.url);
}

// One match in either list is enough: a grant for window "main" covers every web view inside it.
// With both lists empty the grant covers nothing.
bool CommandGrant::coversLabels(std::string_view windowLabel, std::string_view webviewLabel) const {
  for (const glob::Glob& pattern : webviews) {
    if (pattern.matches(webviewLabel)) return true;
  }
  for (const glob::Glob& pattern : windows) {
    if (pattern.matches(windowLabel)) return true;
  }
  return false;
}

bool isProgramCommand(std::string_view identifier) { return !identifier.starts_with(kServiceCommandPrefix); }

namespace {

bool hasProgramCommands(const GrantMap& grants) {
  for (const auto& [identifier, entries] : grants) {
    if (isProgramCommand(identifier)) return true;
  }
  return false;
}

}  // namespace

// programCommands_ is declared last in the class, so it is initialized after both maps and must
// read the members, as the parameters have been moved from by then.
AccessPolicy::AccessPolicy(GrantMap allowed, GrantMap denied, ScopeMap commandScopes, ScopeMap globalScopes)
    : lock_(std::make_unique<std::mutex>()),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      commandScopes_(std::move(commandScopes)),
      globalScopes_(std::move(globalScopes)),
      programCommands_(hasProgramCommands(allowed_) || hasProgramCommands(denied_)) {}

// The new object gets a mutex of its own and the source keeps its own, so neither is left with a
// null lock_ for resolve() to dereference. Being noexcept, a failed allocation here ends the
// program.
AccessPolicy::AccessPolicy(AccessPolicy&& other) noexcept
    : lock_(std::make_unique<std::mutex>()),
      allowed_(std::move(other.allowed_)),
      denied_(std::move(other.denied_)),
      commandScopes_(std::move(other.commandScopes_)),
      globalScopes_(std::move(other.globalScopes_)),
      programCommands_(other.programCommands_) {}

// Each side keeps its mutex and neither is locked, so no other thread may be using either policy
// during the assignment.
AccessPolicy& AccessPolicy::operator=(AccessPolicy&& other) noexcept {
  if (this != &other) {
    allowed_ = std::move(other.allowed_);
    denied_ = std::move(other.denied_);
    commandScopes_ = std::move(other.commandScopes_);
    globalScopes_ = std::move(other.globalScopes_);
    programCommands_ = other.programCommands_;
  }
  return *this;
}

std::vector<CommandGrant> AccessPolicy::resolve(std::string_view identifier, std::string_view windowLabel,
                                                std::string_view webviewLabel, const Origin& origin) const {
  std::lock_guard<std::mutex> guard(*lock_);
  if (const auto denied = denied_.find(identifier); denied != denied_.end()) {
    for (const CommandGrant& entry : denied->second) {
      // Only the origin counts here. A denied entry's window and web-view globs are not consulted,
      // so it refuses the command in every window.
      if (entry.context.matches(origin)) return {};
    }
  }
  std::vector<CommandGrant> kept;
  if (const auto allowed = allowed_.find(identifier); allowed != allowed_.end()) {
    for (const CommandGrant& entry : allowed->second) {
      // Entries are copied, so the caller can use them after the lock is released.
      if (entry.context.matches(origin) && entry.coversLabels(windowLabel, webviewLabel)) kept.push_back(entry);
    }
  }
  return kept;
}

Admission admit(const AccessPolicy& policy, std::string_view identifier, std::string_view windowLabel,
                std::string_view webviewLabel, const Origin& origin) {
  Admission admission;
  admission.grants = policy.resolve(identifier, windowLabel, webviewLabel, origin);
  // A denied entry also counts as defining program commands: one denial of a single program
  // command makes all of them need a grant, even from local pages.
  if (isProgramCommand(identifier) && origin.isLocal() && !policy.definesProgramCommands()) {
    admission.admitted = true;
  } else {
    admission.admitted = !admission.grants.empty();
  }
  return admission;
}

std::string movedPattern(std::string_view pattern, std::string_view from, std::string_view to) {
  if (from.empty() || !pattern.starts_with(from)) return std::string(pattern);
  const std::string_view rest = pattern.substr(from.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::string(pattern);
  return std::string(to) + std::string(rest);
}

GrantDeclaration declaredForm(std::string_view identifier, const CommandGrant& grant) {
  GrantDeclaration entry;
  entry.command = std::string(identifier);
  if (grant.context.kind() == GrantContext::Kind::Remote) entry.remote = grant.context.remoteSource();
  for (const glob::Glob& window : grant.windows) entry.windows.push_back(window.pattern());
  for (const glob::Glob& webview : grant.webviews) entry.webviews.push_back(webview.pattern());
  return entry;
}

namespace {

Result<CommandGrant> grantFromDeclaration(const GrantDeclaration& declared, const PolicyAdditions& additions) {
  CommandGrant grant;
  if (declared.remote) {
    std::string source = movedPattern(*declared.remote, additions.movedFrom, additions.movedTo);
    Result<urlpattern::UrlPattern> pattern = urlpattern::UrlPattern::create(source);
    if (!pattern) {
      return fail("deployment grant for \"" + declared.command + "\": remote URL pattern \"" + source +
                  "\": " + pattern.error());
    }
    grant.context = GrantContext::remote(std::move(pattern).value(), std::move(source));
  }
  for (const std::string& window : declared.windows) grant.windows.emplace_back(window);
  for (const std::string& webview : declared.webviews) grant.webviews.emplace_back(webview);
  return grant;
}

Result<void> addDeclared(GrantMap& map, const std::vector<GrantDeclaration>& declarations,
                         const PolicyAdditions& additions) {
  for (const GrantDeclaration& declared : declarations) {
    Result<CommandGrant> grant = grantFromDeclaration(declared, additions);
    if (!grant) return fail(grant.error());
    map[declared.command].push_back(std::move(grant).value());
  }
  return {};
}

GrantMap baseGrants() {
  // Every base grant is the same (local, window "main"); it is built once and copied.
  CommandGrant mainWindowLocal;
  mainWindowLocal.windows.emplace_back("main");
  GrantMap allowed;
  std::string identifier;
  for (const ServiceCommands& service : shippedServiceCommands()) {
    for (std::string_view command : service.commands) {
      identifier.assign(kServiceCommandPrefix);
      identifier += service.service;
      identifier += '|';
      identifier += command;
      // The end hint makes each insertion cheap while identifiers arrive in ascending order; out
      // of order they still land correctly, only slower. A repeated identifier is dropped, not
      // merged.
      allowed.emplace_hint(allowed.end(), identifier, std::vector<CommandGrant>{mainWindowLocal});
    }
  }
  return allowed;
}

}  // namespace

AccessPolicy buildBaseAccessPolicy() { return AccessPolicy(baseGrants(), {}, {}, {}); }

Result<AccessPolicy> buildAccessPolicy(const GrantDeclarations& deployment, const PolicyAdditions& additions) {
  GrantMap allowed = baseGrants();
  GrantMap denied;
  Result<void> added = addDeclared(allowed, deployment.allow, additions);
  if (added) added = addDeclared(denied, deployment.deny, additions);
  if (added) added = addDeclared(allowed, additions.grants.allow, additions);
  if (added) added = addDeclared(denied, additions.grants.deny, additions);
  if (!added) return fail(added.error());
  return AccessPolicy(std::move(allowed), std::move(denied), {}, {});
}

Result<AccessPolicy> buildAccessPolicy() { return buildAccessPolicy(builtInGrants()); }

bool isImplementedCommand(std::string_view identifier) {
  const auto& commands = implementedCommands();
  return std::find(commands.begin(), commands.end(), identifier) != commands.end();
}

}  // namespace pelmo::config
