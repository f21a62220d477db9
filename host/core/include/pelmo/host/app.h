#pragma once
// What the running host offers to services and commands. Implemented by the platform
// backend; every member may be called from any thread unless it says otherwise.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/app_settings.h>
#include <pelmo/host/automation.h>
#include <pelmo/host/events.h>
#include <pelmo/host/printing.h>
#include <pelmo/host/resource_table.h>
#include <pelmo/host/types.h>
#include <pelmo/host/webview.h>
#include <pelmo/url/url.h>

namespace pelmo::host {

// The links-opened notification: the links the system handed over at one start of the
// program, in order (possibly none that parsed). Main thread.
using LinksOpened = std::function<void(const std::vector<url::Url>& links)>;

// The restart code of an exit request: the host relaunches instead of exiting.
inline constexpr int kRestartExitCode = 2147483647;

class App {
 public:
  virtual ~App() = default;

  virtual const config::AppSettings& settings() const = 0;
  virtual const config::PackageIdentity& package() const = 0;

  // Queues `work` on the main loop; false when the loop can no longer take it.
  virtual bool postToMain(std::function<void()> work) = 0;
  // Runs `work` on the host's worker pool; false once the pool has stopped.
  virtual bool spawn(std::function<void()> work) = 0;

  // Asks the main loop to end and the process to exit with `code`. When the loop is gone
  // the clean-up runs at once and the process ends in this call.
  virtual void requestExit(int code) = 0;
  // Marks the application as restarting and requests exit with kRestartExitCode.
  virtual void requestRestart() = 0;

  virtual ResourceTable& resources() = 0;

  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  virtual std::shared_ptr<WebView> webview(std::string_view label) = 0;
  virtual std::vector<std::shared_ptr<WebView>> webviews() = 0;

  // Delivers a page event to every listener whose target matches.
  virtual void emit(std::string_view event, const Json& payload, const EventTarget& target = EventTarget::any()) = 0;

  // Adds a listener of every links-opened notification (main thread, before the loop runs).
  // Hosts that never receive links from the system keep the default.
  virtual void onLinksOpened(LinksOpened listener) { (void)listener; }

  // Adds a listener called once, on the main thread, when the window "main" has finished
  // loading its first page, the start page: the proof that a start of the program worked.
  // Hosts without windows keep the default and never call it.
  virtual void onStartPageShown(std::function<void()> listener) { (void)listener; }

  // Printing straight to the till's printer; null unless the deployment turns it on.
  virtual SilentPrinter* silentPrinter() { return nullptr; }

  // The automation interface of a development build under --automation; null otherwise.
  // Lives as long as the host.
  virtual Automation* automation() { return nullptr; }

  // The running executable's path and arguments, taken at start-up (on Linux /proc/self/exe
  // stops naming the installed file once an update has replaced the bundle).
  virtual const std::string& executablePath() const = 0;
  virtual const std::vector<std::string>& arguments() const = 0;
};

}  // namespace pelmo::host
