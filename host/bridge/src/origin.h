#pragma once
// Whether the page that sent a request is local (packaged content) or remote.

#include <array>
#include <mutex>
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
  bool isLocal(std::string_view pageUrl) const;

  struct SchemeHostPort {
    std::string scheme, host, port;
  };
  OriginRules rules_;
  std::optional<SchemeHostPort> content_;
  // A page sends its calls from one URL, so the last few answers are kept: parsing the URL
  // is a good part of a small call's cost.
  struct Remembered {
    std::string url;
    bool local = false;
  };
  mutable std::mutex rememberedMutex_;
  mutable std::array<Remembered, 8> remembered_;
  mutable std::size_t rememberedCount_ = 0, nextRemembered_ = 0;
};

}  // namespace pelmo::bridge
