#include "allow_list.h"

#include <algorithm>

#include <pelmo/url/url.h>

namespace pelmo::bridge {
namespace {

// URL pattern syntax characters: a component holding none of them is a literal.
bool isLiteral(std::string_view text) {
  return text.find_first_of("*:{}()?+\\") == std::string_view::npos;
}

bool isScheme(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

std::vector<std::string> localPatterns(const OriginRules& local) {
  std::vector<std::string> patterns;
  patterns.push_back(local.contentScheme + "://" + local.contentHost + "/*");
  if (!local.contentUrl.empty()) {
    // A port would not be told apart: the configured URL counts only on its default port.
    if (auto parsed = url::Url::parse(local.contentUrl); parsed && parsed->port().empty()) {
      patterns.push_back(std::string(parsed->scheme()) + "://" + parsed->hostname() + "/*");
    }
  }
  for (const auto& scheme : local.customSchemes) patterns.push_back(scheme + "://*/*");
  return patterns;
}

void addUnique(std::vector<std::string>& patterns, std::string pattern) {
  if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(std::move(pattern));
}

}  // namespace

std::string webviewPatternOf(const urlpattern::UrlPattern& pattern) {
  if (pattern.hasRegExpGroups()) return {};
  const std::string& protocol = pattern.protocol();
  if (!isScheme(protocol) || (protocol != "http" && protocol != "https")) return {};
  if (pattern.username() != "*" || pattern.password() != "*" || pattern.search() != "*" || pattern.hash() != "*") {
    return {};
  }
  // An empty port pattern is the default port, which web-view patterns cannot tell apart
  // from others; a page on another port would get the script and then be refused.
  if (!pattern.port().empty()) return {};
  const std::string& host = pattern.hostname();
  if (host.empty() || !isLiteral(host)) return {};
  std::string path = pattern.pathname();
  if (path.empty() || path.front() != '/') return {};
  const bool anyTail = path.size() >= 1 && path.back() == '*';
  std::string literal = anyTail ? path.substr(0, path.size() - 1) : path;
  if (!isLiteral(literal)) return {};
  return protocol + "://" + host + literal + (anyTail ? "*" : "");
}

std::vector<std::string> admittedPagePatterns(const config::AccessPolicy& policy, std::string_view identifier,
                                              std::string_view windowLabel, std::string_view webviewLabel,
                                              const OriginRules& local) {
  bool localDenied = false;
  bool remoteDenied = false;
  if (auto denied = policy.denied().find(identifier); denied != policy.denied().end()) {
    for (const auto& grant : denied->second) {
      (grant.context.kind() == config::GrantContext::Kind::Local ? localDenied : remoteDenied) = true;
    }
  }
  std::vector<std::string> patterns;
  bool localAdmitted = config::isProgramCommand(identifier) && !policy.definesProgramCommands();
  if (auto allowed = policy.allowed().find(identifier); allowed != policy.allowed().end()) {
    for (const auto& grant : allowed->second) {
      if (!grant.coversLabels(windowLabel, webviewLabel)) continue;
      if (const urlpattern::UrlPattern* remote = grant.context.remotePattern()) {
        // A remote denial cannot be expressed beside an allow-list: no remote page gets it.
        if (remoteDenied) continue;
        if (std::string converted = webviewPatternOf(*remote); !converted.empty()) addUnique(patterns, converted);
      } else {
        localAdmitted = true;
      }
    }
  }
  if (localAdmitted && !localDenied) {
    for (auto& pattern : localPatterns(local)) addUnique(patterns, std::move(pattern));
  }
  return patterns;
}

}  // namespace pelmo::bridge
