#pragma once
// Whether the page that sent a request is local (packaged content) or remote.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/origin.h>

namespace pelmo::bridge {

struct OriginRules {
  std::string contentScheme;
  std::string contentHost;
  std::string contentUrl;  // empty: none configured
  std::vector<std::string> customSchemes;
};

class OriginClassifier {
 public:
  explicit OriginClassifier(OriginRules rules);
  config::Origin classify(std::string_view pageUrl) const;

 private:
  struct SchemeHostPort {
    std::string scheme, host, port;
  };
  OriginRules rules_;
  std::optional<SchemeHostPort> content_;
};

}  // namespace pelmo::bridge
