#pragma once
// The host's state: the App that services and commands see, and the native objects behind it.
// Private to the backend.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/host/app.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/gtk/gtk_host.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/host/page_bridge.h>
#include <pelmo/tasks/worker_pool.h>

#include "host_views.h"
#include "main_loop.h"
#include "silent_printer.h"

namespace pelmo::host::gtk {

struct GtkHost::State final : App {
  RunOptions options;
  HostBuilder builder;
  StartupContext context;
  std::string identifier;
  std::string executable;
  std::vector<std::string> argv;  // the program name first
  std::map<std::string, Json> serviceSections;

  std::shared_ptr<MainLoopGate> gate = MainLoopGate::create();
  std::unique_ptr<tasks::WorkerPool> pool;
  std::unique_ptr<PageBridge> bridge;
  std::unique_ptr<GtkSilentPrinter> printer;  // with silent printing only
  std::unique_ptr<Automation> automationInterface;  // a development build under --automation

  GtkApplication* application = nullptr;
  WebKitWebContext* webContext = nullptr;
  std::vector<gulong> signalHandlers;
  std::vector<LinksOpened> linkListeners;
  std::vector<std::function<void()>> startPageListeners;  // called once, then emptied
  bool activated = false;

  mutable std::mutex registryMutex;
  std::vector<std::shared_ptr<HostWindow>> windows;
  std::vector<std::shared_ptr<HostWebView>> webviewList;
  ResourceTable appResources;

  std::atomic<int> exitCode{0};
  std::atomic<bool> restarting{false};
  std::atomic<bool> loopEnded{false};
  std::atomic<bool> cleanupStarted{false};
  // The signal (SIGINT, SIGTERM, SIGHUP) that ended the program, raised again after clean-up.
  std::atomic<int> endingSignal{0};

  ~State() override;

  // App
  const config::AppSettings& settings() const override { return context.config.settings; }
  const config::PackageIdentity& package() const override { return context.config.package; }
  bool postToMain(std::function<void()> work) override { return gate->post(std::move(work)); }
  bool spawn(std::function<void()> work) override;
  void requestExit(int code) override;
  void requestRestart() override;
  ResourceTable& resources() override { return appResources; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<WebView> webview(std::string_view label) override;
  std::vector<std::shared_ptr<WebView>> webviews() override;
  void emit(std::string_view event, const Json& payload, const EventTarget& target) override;
  void onLinksOpened(LinksOpened listener) override { linkListeners.push_back(std::move(listener)); }
  void onStartPageShown(std::function<void()> listener) override { startPageListeners.push_back(std::move(listener)); }
  SilentPrinter* silentPrinter() override { return printer.get(); }
  Automation* automation() override { return automationInterface.get(); }
  const std::string& executablePath() const override { return executable; }
  const std::vector<std::string>& arguments() const override { return argv; }

  // Main thread.
  void activate();
  // A start's arguments (without the program name), this process's or a second start's:
  // activates, then raises one links-opened notification when any argument is not an option.
  void commandLine(const std::vector<std::string>& arguments);
  void endLoop();
  // Writes the report and ends start-up with kFatalExitStatus.
  void fatal(const std::string& report);
  // Services' shutdown, every resource table emptied, the worker pool stopped. Once.
  bool cleanUp();
  // After clean-up: the restart, or the exit code (ending the process with exitProcess).
  int conclude();
  // Destroys windows, the bridge and the native application (tests and restart).
  void releaseNative();
  void windowDestroyed(const std::shared_ptr<HostWindow>& window, const std::shared_ptr<HostWebView>& webview);
  // Main thread: the end of the program through a signal; the process then ends by it.
  void endBySignal(int signal);
};

// Where the web view keeps website data (website_data.cpp).
struct WebsiteDataFolders {
  std::string data;   // cookies, localStorage, IndexedDB
  std::string cache;  // the HTTP cache and the engine's other caches
};
WebsiteDataFolders websiteDataFolders(const GtkHost::State& state);
// The host's web context: the website data in those folders (none on disk with ephemeralData),
// cookies kept in a file, the web application's origin's quota.
WebKitWebContext* makeWebContext(const GtkHost::State& state);
// The storage API for a web view's pages, and the persistence the web application's origin
// is told of.
void prepareWebsiteStorage(const GtkHost::State& state, WebKitSettings* settings, WebKitUserContentManager* content);

// Creates one configured window with its web view (host_window.cpp).
Result<void> createWindow(GtkHost::State& state, const config::WindowSettings& settings);

// Registers the content and "ipc" schemes on the host's web context (schemes.cpp).
void registerSchemes(GtkHost::State& state);
// Connects the message channel of a web view's content manager (schemes.cpp).
void connectMessageChannel(GtkHost::State& state, WebKitUserContentManager* manager);

// Load failures, ends of the web process and unresponsiveness of a web view (page_recovery.cpp).
void watchPageFailures(GtkHost::State& state, WebKitWebView* view, const std::shared_ptr<HostWebView>& handle);
// Reloads the page; on the start page, runs its retry when the offline panel is up.
void reloadPage(WebKitWebView* view);

// Navigations to schemes the web view cannot show, or to "ipc", are not followed
// (navigation_policy.cpp).
void decideNavigations(WebKitWebView* view);
bool isShownAddress(std::string_view uri);

// The admitted scripts of each document of the main frame, decided for its address before it
// starts (document_script.cpp).
void decideDocumentScripts(GtkHost::State& state, WebKitWebView* view);

// Downloads only through a save dialog modal to the page's window (downloads.cpp).
void guardDownloads(GtkHost::State& state);

// Development builds: WebDriver sessions on the web context, the mark of a window driven by
// automation, the web inspector's key (development.cpp).
void allowAutomation(GtkHost::State& state);
void applyDevelopmentMode(GtkHost::State& state, const config::WindowSettings& settings, GtkWindow* window,
                          WebKitWebView* view);

// The automation interface on the session bus, and whether an application of `identifier` runs
// in the session already (automation.cpp).
std::unique_ptr<Automation> makeAutomationInterface(GtkHost::State& state);
bool applicationRunning(const std::string& identifier);

// F5 / Ctrl+R reload, Alt+Left / Alt+Right back and forward (window_keys.cpp).
void setPageKeys(GtkApplication* application);
void addPageActions(GtkWindow* window, const std::shared_ptr<HostWebView>& webview);

// Till mode (till_mode.cpp): the exit keys' action (an exit chord that does not parse fails),
// the window's lock, the refused keys' actions, and a log line for a refused request (true
// when till mode refused it).
Result<void> prepareTillMode(GtkHost::State& state);
void releaseTillMode(GtkHost::State& state);
void lockTillWindow(GtkHost::State& state, GtkWindow* window);
void addTillWindowActions(GtkWindow* window);
// The till's web view: no context menu.
void lockTillView(WebKitWebView* view);
// Gives the desktop's idle blanking back (the X server keeps a changed screen saver after the
// program ends, so the exit path gives it back before the process goes). Main thread.
void releaseIdleInhibitions(GtkHost::State& state);
bool refusedInTillMode(const GtkHost::State& state, std::string_view what);

// The silent printer of a host whose deployment turns silent printing on (silent_printer.cpp).
std::unique_ptr<GtkSilentPrinter> makeSilentPrinter(GtkHost::State& state);

// Process facts and relaunch (process.cpp).
std::string currentExecutablePath();
// Replaces this process with `executable` run with `argv`; returns only on failure.
void relaunch(const std::string& executable, const std::vector<std::string>& argv);

}  // namespace pelmo::host::gtk
