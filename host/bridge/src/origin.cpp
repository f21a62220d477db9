#include "origin.h"

#include <algorithm>

#include <pelmo/bridge/bridge.h>
#include <pelmo/url/url.h>

namespace pelmo::bridge {

namespace {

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
  config::Origin origin;
  origin.kind = config::Origin::Kind::Remote;
  origin.url = std::string(pageUrl);
  auto parsed = url::Url::parse(pageUrl);
  if (!parsed) return origin;
  std::string_view scheme = parsed->scheme();
  bool local = false;
  if (scheme == rules_.contentScheme && parsed->hostname() == rules_.contentHost) local = true;
  if (!local && content_ && scheme == content_->scheme && parsed->hostname() == content_->host &&
      effectivePort(*parsed) == content_->port) {
    local = true;
  }
  if (!local && std::find(rules_.customSchemes.begin(), rules_.customSchemes.end(), scheme) != rules_.customSchemes.end()) {
    local = true;
  }
  if (local) {
    origin.kind = config::Origin::Kind::Local;
    origin.url.clear();
  }
  return origin;
}

}  // namespace pelmo::bridge
