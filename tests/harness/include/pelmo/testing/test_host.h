#pragma once
// Test harness for GUI tests: the real WebKitGTK host, started in-process on the test's main
// thread (GTest runs tests on it), with a test start-up context.
//
//   pelmo::testhttp::Server server;                       // origins on 127.0.0.1 / localhost
//   pelmo::testing::TestHostOptions options;
//   options.assets = pelmo::testing::TestAssets::withStartPage("http://localhost:1/");
//   options.assets->addHtml("/probe.html", "<title>probe</title>");
//   options.configure = [](pelmo::host::HostBuilder& builder) {
//     builder.addService(std::make_unique<MyService>());   // services, command handler, setup
//   };
//   pelmo::testing::TestHost host(std::move(options));    // builds, starts, window "main"
//   ASSERT_TRUE(host.waitForLoad());                      // first load-finished of "main"
//   auto title = host.evaluate("return document.title;"); // Result<Json>; promises awaited:
//   auto value = host.evaluate("return await fetch('/x').then(r => r.status);");
//   host.navigate("pelmo-app://localhost/probe.html"); host.waitForLoad(2);
//   auto shot = host.snapshot();                          // pixels of the visible area
//   host.requestExit(3); host.waitForExit();              // exitCode() == 3
//
// Every wait iterates the default main context with a deadline, so a test never hangs.
// Several hosts may live in one process, one after another or side by side, each with its
// own web context (ephemeral unless given a websiteDataFolder), windows, services and exit path.
// GTK 3 registers only one GtkApplication per process on the session bus, so the hosts of a
// process share one, named by a per-process test identifier (processes never collide). The destructor ends a host
// through its exit path (clean-up included) and releases its native objects.
// Run GUI tests under `dbus-run-session -- xvfb-run -a` with NO_AT_BRIDGE=1 (make test does).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/host/app.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/gtk/gtk_host.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/support/result.h>
#include <pelmo/testing/test_assets.h>

namespace pelmo::testing {

using namespace std::chrono_literals;
using Json = host::Json;

struct TestHostOptions {
  // The configuration; by default the product's (window "main" at the content root).
  config::AppConfig config = config::buildAppConfig();
  // The permission set; null means the product's.
  std::shared_ptr<const config::AccessPolicy> policy;
  // The packaged files; null means the real start page with an unreachable origin.
  std::shared_ptr<TestAssets> assets;
  // A table to serve instead of `assets` (e.g. the program's own packagedAssets()); it must
  // outlive the host.
  const assets::AssetTable* table = nullptr;
  // Adds services, the command handler and the setup step to the builder (none by default:
  // the redirect of the program is its own setup step, see pelmo::program::makeSetupStep).
  std::function<void(host::HostBuilder&)> configure;
  // Called on the main thread once the setup step has run.
  std::function<void(host::App&)> ready;
  // Replaces the page bridge (tests of the backend's transports); empty: the program's.
  std::function<std::unique_ptr<host::PageBridge>(host::App&, const host::HostBuilder&)> bridge;
  // Replaces the relaunch after a restart (default: records that it was asked for).
  std::function<void(host::App&)> restart;
  // The row of target constants the page bridge follows (default: this build's).
  const config::TargetConstants* target = nullptr;
  // Limits of the recovery after a web process ends (tests shorten the unresponsive limit).
  host::gtk::RecoveryOptions recovery;
  // Limits of silent printing (tests shorten the time limit).
  host::gtk::PrintLimits printing;
  // The program that cuts the roll's documents (default: the build's pelmo-roll-cutter).
  std::string rollCutter;
  // Keep website data on disk in this folder (the host's web context is ephemeral otherwise).
  std::string websiteDataFolder;
};

// Pixels of a snapshot, 0xAARRGGBB per pixel (premultiplied as cairo keeps them).
struct Snapshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
  static int red(std::uint32_t pixel) { return (pixel >> 16) & 0xff; }
  static int green(std::uint32_t pixel) { return (pixel >> 8) & 0xff; }
  static int blue(std::uint32_t pixel) { return pixel & 0xff; }
  // How many pixels satisfy `match` inside the rectangle (clipped to the image).
  int count(int x, int y, int w, int h, const std::function<bool(int r, int g, int b)>& match) const;
  // Writes the pixels as a PNG file (to look at what a test saw); false when it cannot.
  bool writePng(const std::string& path) const;
};

class TestHost {
 public:
  explicit TestHost(TestHostOptions options = {});
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // False when building or starting the host failed; error() says why.
  bool started() const { return started_; }
  const std::string& error() const { return error_; }

  host::App& app();
  host::gtk::GtkHost& native() { return *host_; }
  GtkWindow* window(std::string_view label = "main");
  WebKitWebView* webView(std::string_view label = "main");

  // Iterates the main context until `done` holds or the time is up; answers done().
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  // Iterates the main context for `duration`.
  void pump(std::chrono::milliseconds duration);

  // load-finished events of the web view so far, and a wait for the count to reach `count`.
  int loadsFinished(std::string_view label = "main") const;
  bool waitForLoad(int count = 1, std::chrono::milliseconds timeout = 15s, std::string_view label = "main");
  // The URIs whose loads finished, in order.
  std::vector<std::string> finishedUris(std::string_view label = "main") const;
  std::string uri(std::string_view label = "main");

  void navigate(const std::string& url, std::string_view label = "main");

  // Runs `body` as the body of an async function in the page's main frame and answers its
  // result (promises awaited) as JSON; undefined answers null. A thrown error or a timeout
  // fails with its message.
  Result<Json> evaluate(const std::string& body, std::chrono::milliseconds timeout = 10s,
                        std::string_view label = "main");

  Result<Snapshot> snapshot(std::chrono::milliseconds timeout = 10s, std::string_view label = "main");

  // Sends a key press and release to the window, as the keyboard would.
  void sendKey(guint keyval, GdkModifierType modifiers, std::string_view label = "main");
  // Sends a press and release of the first mouse button at (x, y) of the web view, as the mouse
  // would.
  void click(int x, int y, std::string_view label = "main", guint button = 1);
  // The texts of the window notices shown above the web view, one after another.
  std::string noticeTexts(std::string_view label = "main");
  // The pixel the X server shows at (x, y) of the web view (0xRRGGBB): what the person at the
  // screen sees, not a snapshot the engine draws on request. -1 when it cannot be read.
  long screenPixel(int x, int y, std::string_view label = "main");

  void requestExit(int code) { app().requestExit(code); }
  bool ended() const;
  // Waits for the loop to end, runs the clean-up and answers the exit code.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = 10s);
  bool restartRequested() const { return restartRequested_; }

 private:
  struct LoadRecord;
  void trackLoads(std::string_view label);

  std::unique_ptr<host::gtk::GtkHost> host_;
  std::shared_ptr<TestAssets> assets_;
  std::vector<std::unique_ptr<LoadRecord>> loads_;
  bool started_ = false;
  bool finished_ = false;
  bool restartRequested_ = false;
  std::optional<int> exitCode_;
  std::string error_;
};

// A fresh application identifier for a test host.
std::string uniqueTestIdentifier();

// The processes this process started, directly or not, whose name begins with `namePrefix`
// (the kernel keeps 15 characters of a name).
std::vector<int> descendantProcesses(std::string_view namePrefix);

// Sends SIGKILL to every WebKit web process this process started (a crash, as the host sees
// it); answers how many there were.
int killWebProcesses();

}  // namespace pelmo::testing
