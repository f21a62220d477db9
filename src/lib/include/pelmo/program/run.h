#pragma once
// The program's start-up: assemble the host, build the start-up context on its own thread,
// and hand the main thread to the host's loop. Fatal start-up failures end the process with
// status 101 and a report on standard error.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/deployment_grants.h>
#include <pelmo/config/development.h>
#include <pelmo/config/managed_settings.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/host/webview.h>
#include <pelmo/support/log_file.h>
#include <pelmo/support/result.h>

namespace pelmo::program {

inline constexpr int kFatalExitStatus = 101;
inline constexpr std::size_t kContextThreadStackSize = 8u * 1024u * 1024u;  // 8 MiB
inline constexpr std::chrono::nanoseconds kRedirectDelay = std::chrono::seconds(2);

// The program: never returns.
[[noreturn]] void run();

// What run() is made of, so a test program can start the real start-up path with a context
// of its own.
struct RunParts {
  // The shop's settings, read before anything else starts. When they are refused, each fault
  // goes to standard error and the support log, and the window "main" shows the notice
  // "settings"; the parts below then hold the build's values.
  config::ManagedSettings managed;
  // Runs on the context thread; an exception counts as a panic.
  std::function<host::StartupContext()> buildContext;
  // The public website the redirect falls back to.
  std::string publicWebsite;
  std::chrono::nanoseconds redirectDelay = kRedirectDelay;
  // Registers the page-facing services (registerServices); a refused record ends start-up.
  std::function<Result<void>(host::HostBuilder&)> services;
  // Write the support log (the deployment's value).
  bool supportLog = false;
  // What a development build takes from its command line and environment (all off in every
  // other build); it goes into the configuration the host runs with.
  config::DevelopmentMode development;
  host::gtk::RunOptions options;
};
// The program's parts, with the shop's settings of PELMO_MANAGED_SETTINGS_DIR.
RunParts defaultRunParts();
[[noreturn]] void run(RunParts parts);

// The six services, in the order shell, notification, updater, deep-link, dialog, process;
// the updater checks by itself when `autoUpdate`. Fails with the first service whose
// registration record is refused (run() then ends start-up with "valid plugin" and status 101).
Result<void> registerServices(host::HostBuilder& builder, bool autoUpdate = config::buildSettings().autoUpdate);
// The program's own commands, for every name that does not begin with "plugin:".
void installCommandHandler(host::HostBuilder& builder);

// The support log: $XDG_STATE_HOME/pelmo/support.log (else ~/.local/state/pelmo/), rotated
// at 1 MiB with three older files kept; PELMO_LOG=debug adds the debug records.
inline constexpr std::string_view kSupportLogApplication = "pelmo";
inline constexpr std::string_view kSupportLogFile = "support.log";
inline constexpr std::size_t kSupportLogFileSize = 1024u * 1024u;
inline constexpr std::size_t kSupportLogFilesKept = 3;
// Installs the support log's sink when `enabled`, reading XDG_STATE_HOME, HOME and PELMO_LOG
// through `environment`; answers the file. A log that cannot be opened is reported in one
// line on standard error and start-up goes on without it; disabled, nothing is read or made.
std::optional<std::filesystem::path> startSupportLog(bool enabled, const log::EnvironmentLookup& environment);

// The product's start-up context: configuration, permission set, packaged assets and icons,
// with the deployment's printing, cash drawer, till and grant values, for a run that
// `development` describes (config::buildAppConfig) with `additions` to the permission set.
// Throws when a part cannot be built.
host::StartupContext buildStartupContext(
    const config::DeploymentSettings& deployment = config::builtInDeploymentSettings(),
    const config::DevelopmentMode& development = {}, const config::PolicyAdditions& additions = {});

// What the start-up tells of refused shop's settings: one line on standard error and one
// support-log record per fault, and the Spanish window notice "settings" with the first.
inline constexpr std::string_view kSettingsNoticeId = "settings";
void reportRefusedSettings(const std::vector<config::SettingsError>& errors);
host::WindowNotice refusedSettingsNotice(const std::vector<config::SettingsError>& errors);

// What a development build's start adds to the permission set: the grants of its
// PELMO_DEV_GRANTS file, and with --app-url the remote grants of the build's web application
// moved to that origin. Fails with the lines the program prints for a file it cannot read or
// that is malformed, one per fault ("pelmo: PELMO_DEV_GRANTS=<file>:<line>:<column>: <member>:
// <message>", or "pelmo: PELMO_DEV_GRANTS=<file>: <message>" for the whole file).
Result<config::PolicyAdditions> developmentAdditions(const config::DevelopmentMode& development,
                                                    std::string_view buildAppOrigin);

// Runs `build` on a thread of its own with an 8 MiB stack, named "startup-context", and
// waits for it. Fails with "unable to create thread with 8MiB stack: <os error>" or, when
// `build` throws, with the one-line panic report.
Result<host::StartupContext> buildOnContextThread(const std::function<host::StartupContext()>& build);

// The setup step: finds the web view of window "main" and starts the detached redirect
// thread, which after `delay` evaluates the redirect script in the window when it still shows
// a packaged page (the start page); any other page is left as it is. Fails when there is none ("no webview window labelled \"main\"") or when the
// thread cannot be started ("failed to spawn thread: <os error>").
host::SetupStep makeSetupStep(std::string publicWebsite, std::chrono::nanoseconds delay = kRedirectDelay);

// window.location.href = window.__PRODUCTION_URL__ || '<publicWebsite>';
std::string redirectScript(std::string_view publicWebsite);
// `text` as a single-quoted JavaScript string literal.
std::string singleQuotedJsString(std::string_view text);

// The operating system's description of `error`, then " (os error <n>)".
std::string osErrorText(int error);

}  // namespace pelmo::program
