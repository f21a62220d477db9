/*
 * Turns the build's development flag, the command-line options and the environment into the
 * automation and inspector switches. Outside a development build, options and environment are not
 * even looked at.
 */
#include <pelmo/config/development.h>

#include <algorithm>

namespace pelmo::config {

bool webInspectorEnabled(const BuildSettings& build, const EnvironmentLookup& environment) {
  if (!build.development || !environment) return false;
  // The temporary string supplies the terminating null and lives until the call returns.
  const char* value = environment(std::string(kDevtoolsVariable).c_str());
  return value != nullptr && std::string_view(value) == "1";
}

DevelopmentMode developmentMode(const BuildSettings& build, const std::vector<std::string>& options,
                                const EnvironmentLookup& environment) {
  if (!build.development) return {};
  DevelopmentMode mode;
  mode.automation = std::find(options.begin(), options.end(), kAutomationOption) != options.end();
  mode.inspector = webInspectorEnabled(build, environment);
  return mode;
}

}  // namespace pelmo::config
