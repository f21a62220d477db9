#pragma once
// A host application for unit tests: every member is inert (no main loop, no worker pool, no
// windows), with the settings, executable path and arguments it was given. Tests derive from
// it and override what they exercise.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pelmo/host/app.h>

namespace pelmo::testing {

class InertApp : public host::App {
 public:
  InertApp() = default;
  InertApp(std::string executablePath, std::vector<std::string> arguments, config::AppSettings settings = {})
      : settings_(std::move(settings)), executablePath_(std::move(executablePath)), arguments_(std::move(arguments)) {}

  const config::AppSettings& settings() const override { return settings_; }
  const config::PackageIdentity& package() const override { return package_; }
  bool postToMain(std::function<void()>) override { return false; }
  bool spawn(std::function<void()>) override { return false; }
  void requestExit(int) override {}
  void requestRestart() override {}
  host::ResourceTable& resources() override { return resources_; }
  std::shared_ptr<host::Window> window(std::string_view) override { return nullptr; }
  std::shared_ptr<host::WebView> webview(std::string_view) override { return nullptr; }
  std::vector<std::shared_ptr<host::WebView>> webviews() override { return {}; }
  void emit(std::string_view, const host::Json&, const host::EventTarget&) override {}
  const std::string& executablePath() const override { return executablePath_; }
  const std::vector<std::string>& arguments() const override { return arguments_; }

 private:
  config::AppSettings settings_;
  config::PackageIdentity package_;
  host::ResourceTable resources_;
  std::string executablePath_;
  std::vector<std::string> arguments_;
};

}  // namespace pelmo::testing
