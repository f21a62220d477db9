#pragma once
// Whether the page that sent a request is local (packaged content) or remote.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/origin.h>

#include "recent_answers.h"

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
  bool isLocal(std::string_view pageUrl) const;

  struct SchemeHostPort {
    std::string scheme, host, port;
  };
  OriginRules rules_;
  std::optional<SchemeHostPort> content_;
  mutable std::mutex rememberedMutex_;
  mutable RecentAnswers<bool, 8> remembered_;  // page URL → local
};

}  // namespace pelmo::bridge
