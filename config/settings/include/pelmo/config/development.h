#pragma once
// What a development build (PELMO_DEVELOPMENT) takes from its start: the option --automation,
// which lets WebDriver drive the window, and PELMO_DEVTOOLS=1, which turns on the web
// inspector. Every other build reads neither, whatever its command line and environment say.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/build_settings.h>

namespace pelmo::config {

inline constexpr std::string_view kAutomationOption = "--automation";
inline constexpr std::string_view kDevtoolsVariable = "PELMO_DEVTOOLS";

// getenv, or a stand-in of it.
using EnvironmentLookup = std::function<const char*(const char* name)>;

struct DevelopmentMode {
  // WebDriver may drive the window "main"; the program runs as an instance of its own.
  bool automation = false;
  // The web inspector: "Inspect Element" in the context menu and Ctrl+Shift+I.
  bool inspector = false;

  friend bool operator==(const DevelopmentMode&, const DevelopmentMode&) = default;
};

// Whether the environment turns the web inspector on: only in a development build whose
// environment has PELMO_DEVTOOLS set to exactly "1". The environment is not read in any other
// build. Whether it may open in a window is config::inspectorMayOpen's answer.
bool webInspectorEnabled(const BuildSettings& build, const EnvironmentLookup& environment);

// `options` are the program's options (the arguments beginning with "-", see
// host::splitCommandLine). Everything off outside a development build.
DevelopmentMode developmentMode(const BuildSettings& build, const std::vector<std::string>& options,
                                const EnvironmentLookup& environment);

}  // namespace pelmo::config
