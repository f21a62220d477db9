#pragma once
// Runs the WebKitGTK host: builds the application from the builder and the start-up context,
// owns the main loop on the calling (main) thread, and ends through the host's exit path.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pelmo/config/target.h>
#include <pelmo/host/app.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/page_bridge.h>
#include <pelmo/support/result.h>

namespace pelmo::host::gtk {

// Fatal start-up failures end the process with this status.
inline constexpr int kFatalExitStatus = 101;

// How the host brings back a page whose web process ended abnormally.
struct RecoveryOptions {
  // Reloads within `period`; the next end shows the start page's offline state instead.
  std::size_t maxReloads = 3;
  std::chrono::steady_clock::duration period = std::chrono::minutes(1);
  // A web process that has not answered for this long is ended, which counts as an end.
  std::chrono::milliseconds unresponsiveLimit = std::chrono::seconds(30);
};

// The limits of silent printing.
struct PrintLimits {
  // A document not handed to the printer within this time from its turn (its layout, the
  // queue's state, the job created, sent and released) is given up with an error.
  std::chrono::milliseconds printLimit = std::chrono::seconds(30);
  // How often the printers' states are read while all is well, and while a failure is shown;
  // each reading is given up after stateLimit.
  std::chrono::milliseconds watchInterval = std::chrono::seconds(10);
  std::chrono::milliseconds failureWatchInterval = std::chrono::seconds(2);
  std::chrono::milliseconds stateLimit = std::chrono::seconds(5);
};

struct RunOptions {
  // True: the host ends the process with the exit code (the program). False: runHost
  // returns the code after clean-up (tests); fatal failures then return kFatalExitStatus.
  bool exitProcess = true;
  // The application identifier; empty means AppSettings::identifier. Hosts that run side by
  // side (tests) need identifiers of their own.
  std::string identifier;
  // Keep no website data on disk (tests).
  bool ephemeralData = false;
  // Where website data is kept (its caches in "cache" below it); empty: the user's folders,
  // $XDG_DATA_HOME/pelmo-desktop and $XDG_CACHE_HOME/pelmo-desktop (tests set a folder).
  std::string websiteDataFolder;
  // Runs after clean-up when the application was marked as restarting and the exit code is
  // kRestartExitCode. Empty: start the executable taken at start-up again with the same
  // arguments, replacing this process (execv); if that fails the process ends with code 0.
  std::function<void(App& app)> restart;
  // Called on the main thread after the setup step has run.
  std::function<void(App& app)> ready;
  // Makes the page bridge; empty means the program's (tests of the backend's transports
  // put a bridge of their own here).
  std::function<std::unique_ptr<PageBridge>(App& app, const HostBuilder& builder)> bridge;
  // The row of target constants the page bridge follows; null means config::currentTarget()
  // (tests and benchmarks run the bridge by other rows).
  const config::TargetConstants* target = nullptr;
  // The limits of crash recovery (tests shorten the unresponsive limit).
  RecoveryOptions recovery;
  // The limits of silent printing (tests shorten the time limit).
  PrintLimits printing;
  // The program that cuts the roll's documents to their content (pelmo/host/print/
  // roll_document.h); empty: pelmo-roll-cutter beside the executable. Hosts run inside another
  // program (tests) name the build's.
  std::string rollCutter;
};

// Builds the host. Fails, with a debug description of the cause, when the application cannot
// be built (no display, the session bus refuses the identifier, a service's settings do not
// fit). Otherwise runs the loop until the exit path ends it and returns the exit code, or,
// with exitProcess, ends the process.
Result<int> runHost(HostBuilder&& builder, StartupContext&& context, RunOptions options = {});

// The arguments this process was started with, the program name first.
std::vector<std::string> currentArguments();

// The engine opens a remote inspector server, which shows and drives every page of the
// process, when it finds a WEBKIT_INSPECTOR_* variable in the environment. This removes them
// all from the process's environment, so that no inherited environment can expose a till's
// pages. With `keepAutomationServer` (a development build under --automation) the one that
// WebKitWebDriver sets for the program it starts, WEBKIT_INSPECTOR_SERVER, stays. Call it at
// start, before the host is built and before any other thread runs.
void clearInspectorServerVariables(bool keepAutomationServer);

// Ends the process with `status` after flushing the standard streams. Static destructors do
// not run: detached threads (the redirect) may still hold host handles.
[[noreturn]] void endProcess(int status);

}  // namespace pelmo::host::gtk
