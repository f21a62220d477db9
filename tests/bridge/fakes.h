/*
 * Lets bridge code run without a display or an event loop. Scripts are recorded in order instead
 * of executed, and tests collect them to see what a page would have been told. Work given to the
 * application finishes before the call returns, so its effects can be checked on the next line.
 */
#pragma once
// In-memory stand-ins for the host's web view, window and application, for the unit tests of
// the bridge's pure logic (the GUI tests use the real WebKitGTK host).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pelmo/host/app.h>
#include <pelmo/host/webview.h>
#include <pelmo/testing/inert_app.h>

namespace pelmo::bridge::testing {

// Reports itself alive even after close(), which does nothing.
class FakeWindow final : public host::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  bool alive() const override { return true; }
  void close() override {}
  void showNotice(host::WindowNotice) override {}
  void clearNotice(std::string) override {}

 private:
  std::string label_;
};

class FakeWebView final : public host::WebView {
 public:
  FakeWebView(std::string label, std::shared_ptr<FakeWindow> window, std::string url)
      : label_(std::move(label)), window_(std::move(window)), url_(std::move(url)) {}
  const std::string& label() const override { return label_; }
  std::shared_ptr<host::Window> window() const override { return window_; }
  bool alive() const override { return true; }
  bool evaluateScript(std::string script) override {
    // Guards scripts_ alone; url_ and prints have no lock.
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
    return true;
  }
  std::string url() const override { return url_; }
  bool navigate(std::string url) override {
    url_ = std::move(url);
    return true;
  }
  bool print() override {
    ++prints;
    return true;
  }
  std::vector<std::string> takeScripts() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty list under the lock, so a script is handed out exactly once.
    return std::exchange(scripts_, {});
  }
  int prints = 0;

 private:
  std::string label_;
  std::shared_ptr<FakeWindow> window_;
  std::string url_;
  std::mutex mutex_;
  std::vector<std::string> scripts_;
};

// Runs posted and spawned work at once, on the calling thread.
class FakeApp final : public pelmo::testing::InertApp {
 public:
  explicit FakeApp(config::AppSettings settings = {}) : InertApp({}, {}, std::move(settings)) {}
  bool postToMain(std::function<void()> work) override {
    // Work that posts more work nests instead of queueing, and a non-recursive lock held by the
    // caller would deadlock if the work takes it too.
    work();
    return true;
  }
  bool spawn(std::function<void()> work) override {
    work();
    return true;
  }
};

}  // namespace pelmo::bridge::testing
