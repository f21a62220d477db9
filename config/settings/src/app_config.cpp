#include <pelmo/config/app_settings.h>
#include <pelmo/config/build_settings.h>

namespace pelmo::config {

const nlohmann::json* AppSettings::serviceSection(std::string_view name) const {
  auto it = services.find(std::string(name));
  return it == services.end() ? nullptr : &it->second;
}

const WindowSettings* AppSettings::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::string contentSecurityPolicyFor(std::string_view productDomain) { return {}; }

AppConfig buildAppConfig() { return {}; }

}  // namespace pelmo::config
