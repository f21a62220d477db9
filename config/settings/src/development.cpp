#include <pelmo/config/development.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include <pelmo/url/url.h>

namespace pelmo::config {
namespace {

constexpr std::array<std::string_view, 1> kOptionsWithValues = {kAppUrlOption};

bool variableIsOne(const EnvironmentLookup& environment, std::string_view name) {
  const char* value = environment(std::string(name).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

Result<std::string> readAppUrl(std::string_view text) {
  const std::string prefix = "pelmo: " + std::string(kAppUrlOption) + " " +
                             nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                             ": ";
  auto parsed = url::Url::parse(text);
  if (!parsed) return fail(prefix + "not a URL (for example " + std::string(kAppUrlOption) + " http://localhost:5173)");
  if (parsed->scheme() != "http" && parsed->scheme() != "https") {
    return fail(prefix + "the web application's address must be an http or https URL");
  }
  if (!parsed->username().empty() || !parsed->password().empty()) {
    return fail(prefix + "the web application's address may not carry a user name or password");
  }
  return parsed->href();
}

// The value of --app-url, written "--app-url URL" or "--app-url=URL"; empty when absent.
Result<std::string> appUrlOption(const std::vector<std::string>& options) {
  const std::string joined = std::string(kAppUrlOption) + "=";
  std::optional<std::string> given;
  for (std::size_t i = 0; i < options.size(); ++i) {
    std::optional<std::string> value;
    if (options[i] == kAppUrlOption) {
      if (i + 1 >= options.size()) {
        return fail("pelmo: " + std::string(kAppUrlOption) +
                    " needs the web application's address (for example " + std::string(kAppUrlOption) +
                    " http://localhost:5173)");
      }
      value = options[++i];
    } else if (options[i].starts_with(joined)) {
      value = options[i].substr(joined.size());
    }
    if (!value) continue;
    if (given) return fail("pelmo: " + std::string(kAppUrlOption) + " is given more than once");
    given = std::move(value);
  }
  if (!given) return std::string();
  return readAppUrl(*given);
}

}  // namespace

bool webInspectorEnabled(const BuildSettings& build, const EnvironmentLookup& environment) {
  if (!build.development || !environment) return false;
  return variableIsOne(environment, kDevtoolsVariable);
}

Result<DevelopmentMode> developmentMode(const BuildSettings& build, const std::vector<std::string>& options,
                                        const EnvironmentLookup& environment) {
  if (!build.development) return DevelopmentMode{};
  DevelopmentMode mode;
  mode.developmentBuild = true;
  mode.automation = std::find(options.begin(), options.end(), kAutomationOption) != options.end();
  auto appUrl = appUrlOption(options);
  if (!appUrl) return fail(appUrl.error());
  mode.appUrl = std::move(*appUrl);
  mode.inspector = webInspectorEnabled(build, environment);
  if (environment) {
    const char* grants = environment(std::string(kDevGrantsVariable).c_str());
    if (grants != nullptr) mode.grantsFile = grants;
    mode.trace = variableIsOne(environment, kTraceVariable);
  }
  return mode;
}

std::span<const std::string_view> optionsWithValues(bool developmentBuild) {
  if (!developmentBuild) return {};
  return kOptionsWithValues;
}

std::optional<std::string> automationRefusal(const BuildSettings& build, const std::vector<std::string>& options) {
  if (build.development) return std::nullopt;
  if (std::find(options.begin(), options.end(), kAutomationOption) == options.end()) return std::nullopt;
  return "pelmo: --automation needs a development build of Pelmo (-DPELMO_DEVELOPMENT=ON); this is not one";
}

}  // namespace pelmo::config
