#pragma once
// The WebKitGTK host as an object, for code that drives the main loop itself (the test
// harness): build it, start it, iterate the default main context until ended(), finish().
// The program uses runHost (run.h), which does the same with the application's own loop.

#include <memory>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/host/app.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/host/page_bridge.h>
#include <pelmo/support/result.h>

namespace pelmo::host::gtk {

class GtkHost {
 public:
  // Initialises GTK when needed, creates the application, the web context with its schemes,
  // the services (initialised in registration order) and the page bridge. Main thread only.
  static Result<std::unique_ptr<GtkHost>> build(HostBuilder&& builder, StartupContext&& context,
                                                RunOptions options);
  ~GtkHost();

  // Registers the application and activates it: the configured windows are created and the
  // setup step runs. Returns at once; the caller iterates the default main context.
  Result<void> start();
  // Runs the application's own loop until the exit path ends it, then finish().
  int run();

  // True once the exit path has ended the loop (or a fatal failure did).
  bool ended() const;
  // Runs the clean-up (once) and answers the exit code. With exitProcess this ends the process.
  int finish();

  // What a start with `arguments` (without the program name) hands to the running host, as
  // a second start does over the session bus: the window is presented and the links go out
  // as one links-opened notification. Main thread; for hosts started with start().
  void commandLine(const std::vector<std::string>& arguments);

  App& app();
  PageBridge* bridge();
  // The native objects behind a label; nullptr when there is none (main thread only).
  GtkWindow* nativeWindow(std::string_view label);
  WebKitWebView* nativeWebView(std::string_view label);
  WebKitWebContext* webContext();

  struct State;

 private:
  explicit GtkHost(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pelmo::host::gtk
