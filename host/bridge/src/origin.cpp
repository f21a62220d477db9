#include "origin.h"

#include <algorithm>

#include <pelmo/bridge/bridge.h>
#include <pelmo/url/url.h>

namespace pelmo::bridge {

namespace {

// Longer URLs (a data: page, say) are classified every time instead of copied into the memory.
constexpr std::size_t kMaxRememberedUrl = 2048;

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
  std::erase(rules_.customSchemes, std::string(kIpcScheme));
}

config::Origin OriginClassifier::classify(std::string_view pageUrl) const {
  bool local = false;
  bool known = false;
  {
    std::lock_guard lock(rememberedMutex_);
    for (std::size_t i = 0; i < rememberedCount_; ++i) {
      if (remembered_[i].url == pageUrl) {
        local = remembered_[i].local;
        known = true;
        break;
      }
    }
  }
  if (!known) {
    local = isLocal(pageUrl);
    if (pageUrl.size() <= kMaxRememberedUrl) {
      std::lock_guard lock(rememberedMutex_);
      remembered_[nextRemembered_] = Remembered{std::string(pageUrl), local};
      nextRemembered_ = (nextRemembered_ + 1) % remembered_.size();
      if (rememberedCount_ < remembered_.size()) ++rememberedCount_;
    }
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
