#pragma once
// Updates that arrive by themselves, for deployments that turn them on (PELMO_AUTO_UPDATE)
// and set an update key: a background thread checks after start-up and then every 6 hours,
// downloads, verifies and installs with the same code as the page's commands, and tells the
// person at the window that the new version starts with the next start, with a button that
// restarts now. Nothing of it runs on the main thread; every failure is logged and leaves the
// installed program as it was.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <pelmo/host/app.h>
#include <pelmo/host/webview.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

struct AutoUpdateOptions {
  std::chrono::milliseconds firstCheck = std::chrono::minutes(1);  // after start-up
  std::chrono::milliseconds interval = std::chrono::hours(6);
  std::string runningVersion;
  std::string executablePath;
  std::string bundleKind;
  const config::TargetConstants* target = nullptr;
  std::string caBundle;
  InstallOptions install;
  // Shows the notice; unset: in the window "main".
  std::function<void(host::WindowNotice)> notify;
};

// The notice of an installed update (id "update"): Spanish text naming the version, and the
// button that restarts now.
host::WindowNotice installedUpdateNotice(std::string_view version, std::function<void()> restart);

class AutoUpdater {
 public:
  AutoUpdater(host::App& app, UpdaterSettings settings, AutoUpdateOptions options);
  // Stops the thread: it touches the application no more, and ends after the step it is in.
  ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

 private:
  struct Shared;
  static void loop(std::shared_ptr<Shared> shared);
  static void runOnce(Shared& shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelmo::update
