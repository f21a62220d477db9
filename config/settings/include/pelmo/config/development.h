#pragma once
// What a development build (PELMO_DEVELOPMENT) takes from its start: the option --automation,
// which lets WebDriver drive the window and tests drive what is native; --app-url URL, the web
// application of this run; PELMO_DEVTOOLS=1, which turns on the web inspector; PELMO_DEV_GRANTS,
// a file of grants added for this run; and PELMO_TRACE=1, a line on standard error for every
// bridge call. Every other build reads none of them, whatever its command line and environment
// say, except that it refuses --automation (see automationRefusal).

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/build_settings.h>
#include <pelmo/support/result.h>

namespace pelmo::config {

inline constexpr std::string_view kAutomationOption = "--automation";
inline constexpr std::string_view kAppUrlOption = "--app-url";
inline constexpr std::string_view kDevtoolsVariable = "PELMO_DEVTOOLS";
inline constexpr std::string_view kDevGrantsVariable = "PELMO_DEV_GRANTS";
inline constexpr std::string_view kTraceVariable = "PELMO_TRACE";
// A start the program refuses for its command line or environment ends with this status.
inline constexpr int kUsageExitStatus = 2;

// getenv, or a stand-in of it.
using EnvironmentLookup = std::function<const char*(const char* name)>;

struct DevelopmentMode {
  // WebDriver may drive the window "main"; the automation interface is on the session bus.
  bool automation = false;
  // The web inspector: "Inspect Element" in the context menu and Ctrl+Shift+I.
  bool inspector = false;
  // This is a development build (the options that take a value are read as such).
  bool developmentBuild = false;
  // --app-url: the web application's address for this run, as parsed; empty: the build's.
  std::string appUrl;
  // PELMO_DEV_GRANTS: the grants file added to the permission set for this run; empty: none.
  std::string grantsFile;
  // PELMO_TRACE=1: one line per bridge call on standard error.
  bool trace = false;

  friend bool operator==(const DevelopmentMode&, const DevelopmentMode&) = default;
};

// Whether the environment turns the web inspector on: only in a development build whose
// environment has PELMO_DEVTOOLS set to exactly "1". The environment is not read in any other
// build. Whether it may open in a window is config::inspectorMayOpen's answer.
bool webInspectorEnabled(const BuildSettings& build, const EnvironmentLookup& environment);

// `options` are the program's options (the arguments beginning with "-", with the values of the
// options that take one, see host::splitCommandLine and optionsWithValues). Everything off
// outside a development build, where neither the options nor the environment are read. Fails,
// with the line the program prints, for an --app-url without a value, given twice, or not an
// http or https URL.
Result<DevelopmentMode> developmentMode(const BuildSettings& build, const std::vector<std::string>& options,
                                        const EnvironmentLookup& environment);

// The options whose value is the argument after them ("--app-url URL"): in a development build
// only; in every other build none, so no argument of theirs changes meaning.
std::span<const std::string_view> optionsWithValues(bool developmentBuild);

// The one line a build that is not a development build prints, before it ends with
// kUsageExitStatus, when it is started with --automation (WebDriver then fails at once instead
// of waiting for a window it will never drive); nothing otherwise.
std::optional<std::string> automationRefusal(const BuildSettings& build, const std::vector<std::string>& options);

}  // namespace pelmo::config
