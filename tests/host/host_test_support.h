#pragma once
// Helpers shared by the host's GUI tests.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/support/log.h>

#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

namespace pelmo::testing {

// "http://localhost:<port>/" for a port on which nothing listens.
inline std::string unreachableOrigin() {
  return "http://localhost:" + std::to_string(pelmo::testhttp::closedPort()) + "/";
}

// Options for a host whose web application lives at `origin` (a loopback server): the start
// page leads there, the host knows it as the web application, and the start page's policy
// admits it.
inline TestHostOptions webApplicationOptions(const std::string& origin) {
  TestHostOptions options;
  options.assets = TestAssets::withStartPage(origin);
  options.config.settings.webAppOrigin = origin;
  options.config.settings.security.contentSecurityPolicy =
      config::contentSecurityPolicyFor("pelmo.app", origin);
  return options;
}

// A loopback server as the web application and a host whose start page leads there; with
// `quietStart` the start page leads nowhere, so nothing navigates by itself.
struct LoopbackApp {
  explicit LoopbackApp(const std::function<void(TestHostOptions&)>& adjust = {}, bool quietStart = false)
      : origin(server.baseUrl() + "/"), host(optionsFor(origin, adjust, quietStart)) {}

  static TestHostOptions optionsFor(const std::string& origin, const std::function<void(TestHostOptions&)>& adjust,
                                    bool quietStart) {
    TestHostOptions options = webApplicationOptions(origin);
    if (quietStart) options.assets = TestAssets::withStartPage(unreachableOrigin());
    if (adjust) adjust(options);
    return options;
  }

  // Waits for the start page, then takes the window to `path` of the server and waits for it.
  bool open(const std::string& path = "") {
    if (!host.started() || !host.waitForLoad()) return false;
    const int loads = host.loadsFinished();
    host.navigate(origin + path);
    return host.waitForLoad(loads + 1);
  }

  testhttp::Server server;
  std::string origin;
  TestHost host;
};

// The text of the first element matching `selector`, or null.
inline std::string textOf(TestHost& host, const std::string& selector, std::chrono::milliseconds timeout = 10s) {
  auto text = host.evaluate("const e = document.querySelector(" + Json(selector).dump() +
                            "); return e ? e.textContent.trim() : null;", timeout);
  return text.ok() && text->is_string() ? text->get<std::string>() : std::string("<none>");
}

inline bool isVisible(TestHost& host, const std::string& selector, std::chrono::milliseconds timeout = 10s) {
  auto shown = host.evaluate("const e = document.querySelector(" + Json(selector).dump() +
                             "); return !!e && getComputedStyle(e).display !== 'none';", timeout);
  return shown.ok() && shown->is_boolean() && shown->get<bool>();
}

// Collects the program's diagnostic records while it lives (as the support log would get them).
class LogCapture {
 public:
  LogCapture() {
    log::setSink(
        [this](log::Level, std::string_view message) {
          std::lock_guard lock(mutex_);
          records_.emplace_back(message);
        },
        log::Level::Debug);
  }
  ~LogCapture() { log::removeSink(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // How many records contain `text`.
  int count(std::string_view text) const {
    std::lock_guard lock(mutex_);
    int found = 0;
    for (const auto& record : records_) found += record.find(text) != std::string::npos;
    return found;
  }
  std::string all() const {
    std::string joined;
    for (const auto& record : records()) joined += record + "\n";
    return joined;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> records_;
};

}  // namespace pelmo::testing
