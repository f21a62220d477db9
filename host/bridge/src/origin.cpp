/*
 * Decides whether a page URL counts as local or remote. The constructor reduces the configured
 * content URL to scheme, host and port once, and classify compares pages against that and the
 * other rules, keeping recent verdicts under a mutex. A URL that does not parse is remote.
 */
#include "origin.h"

#include <algorithm>

#include <pelmo/bridge/bridge.h>
#include <pelmo/url/url.h>

namespace pelmo::bridge {

namespace {

// An omitted port becomes the scheme's default, so a URL without a port equals one that spells the
// default out.
std::string effectivePort(const url::Url& parsed) {
  std::string port = parsed.port();
  if (port.empty()) {
    if (auto fallback = url::defaultPort(parsed.scheme())) port = std::to_string(*fallback);
  }
  return port;
}

}  // namespace

OriginClassifier::OriginClassifier(OriginRules rules) : rules_(std::move(rules)) {
  if (!rules_.contentUrl.empty()) {
    if (auto parsed = url::Url::parse(rules_.contentUrl)) {
      content_ = SchemeHostPort{std::string(parsed->scheme()), parsed->hostname(), effectivePort(*parsed)};
    }
  }
  // Listing the bridge's own scheme as custom does not make its pages local.
  std::erase(rules_.customSchemes, std::string(kIpcScheme));
}

config::Origin OriginClassifier::classify(std::string_view pageUrl) const {
  std::optional<bool> remembered;
  {
    std::lock_guard lock(rememberedMutex_);
    // Copies the verdict while locked, because another thread's remember may overwrite the entry
    // behind the pointer.
    if (const bool* local = remembered_.find(pageUrl)) remembered = *local;
  }
  bool local = remembered ? *remembered : isLocal(pageUrl);
  if (!remembered) {
    // Parsing ran unlocked, so two threads may both store the same URL; their verdicts agree
    // because the rules stay fixed after construction.
    std::lock_guard lock(rememberedMutex_);
    remembered_.remember(pageUrl, local);
  }
  if (local) return config::Origin::local();
  return config::Origin::remote(std::string(pageUrl));
}

bool OriginClassifier::isLocal(std::string_view pageUrl) const {
  auto parsed = url::Url::parse(pageUrl);
  if (!parsed) return false;
  std::string_view scheme = parsed->scheme();
  if (scheme == rules_.contentScheme && parsed->hostname() == rules_.contentHost) return true;
  if (content_ && scheme == content_->scheme && parsed->hostname() == content_->host &&
      effectivePort(*parsed) == content_->port) {
    return true;
  }
  return std::find(rules_.customSchemes.begin(), rules_.customSchemes.end(), scheme) != rules_.customSchemes.end();
}

}  // namespace pelmo::bridge
