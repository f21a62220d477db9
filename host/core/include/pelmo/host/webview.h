#pragma once
// Handles to the host's windows and web views. The backend owns the native objects; these
// handles stay valid after the native object is gone and then refuse work, so commands on
// worker threads may keep them without locking.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <pelmo/host/resource_table.h>

namespace pelmo::host {

// A short message for the person at the window, drawn by the program above the page (never
// inside it), in the product's language. A notice is named by its id: showing the same id
// again replaces it, so each concern (the network, the printer, an update) keeps one line.
struct WindowNotice {
  enum class Kind { Info, Warning, Error };
  std::string id;
  Kind kind = Kind::Info;
  std::string text;         // shown as plain text, never as markup
  std::string actionLabel;  // a button beside the text when not empty
  std::function<void()> action;  // runs on the main thread when the button is pressed
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // False once the native window has been destroyed.
  virtual bool alive() const = 0;
  // Any thread; posted to the main loop.
  virtual void close() = 0;
  // Any thread; posted to the main loop. Clearing an id that is not shown does nothing.
  virtual void showNotice(WindowNotice notice) = 0;
  virtual void clearNotice(std::string id) = 0;
  // The platform's window object (a GtkWindow* on Linux) for dialogs modal to this window;
  // nullptr once it is gone. Main thread only.
  virtual void* platformWindow() { return nullptr; }
  ResourceTable& resources() { return resources_; }

 private:
  ResourceTable resources_;
};

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  virtual std::shared_ptr<Window> window() const = 0;
  virtual bool alive() const = 0;

  // Any thread. Queues the script for evaluation in the page's main frame on the main loop
  // and returns at once; false when the web view or the loop is gone. The result is dropped.
  virtual bool evaluateScript(std::string script) = 0;
  // A named argument of callFunction: a number or a string.
  using FunctionArgument = std::pair<std::string, std::variant<std::uint32_t, std::string>>;
  // As evaluateScript, but calls a function of the arguments with the body `body`. The engine
  // compiles a script anew for each new text, so data that changes from call to call is
  // cheaper as an argument of a body whose text stays the same. This default evaluates the
  // function with its arguments written into the script.
  virtual bool callFunction(std::string_view body, std::vector<FunctionArgument> arguments);
  // The main frame's current URL (any thread; a copy the backend keeps up to date). It
  // changes as soon as a navigation starts, while the old document may still run script.
  virtual std::string url() const = 0;
  // The address of the document the main frame shows: it changes only when a new document
  // is committed, so it names the document whose script sent a message (any thread).
  virtual std::string documentUrl() const { return url(); }
  // Any thread; posted to the main loop.
  virtual bool navigate(std::string url) = 0;
  // Any thread; opens the web view's own print dialog on the main loop.
  virtual bool print() = 0;

  ResourceTable& resources() { return resources_; }

 private:
  ResourceTable resources_;
};

}  // namespace pelmo::host
