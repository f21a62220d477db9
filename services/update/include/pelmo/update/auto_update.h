#pragma once
// Updates that arrive by themselves, for deployments that turn them on (PELMO_AUTO_UPDATE)
// and set an update key: a background thread checks after start-up and then every 6 hours,
// downloads, verifies and installs with the same code as the page's commands, and tells the
// person at the window that the new version starts with the next start, with a button that
// restarts now. Nothing of it runs on the main thread.
//
// A failed round is tried again after a few minutes, then after some more, then at the normal
// period; from the second failure in a row on, the window's notice "update" says once, in
// Spanish, that Pelmo could not update itself and why, until an update succeeds. What an
// interrupted installation left is finished (the helper's `recover`) before a check. A staged
// release is taken only on this machine's turn; a release that went back is not taken again.
//
// A release the helper installed automatically is on probation: at start-up the updater tells
// the helper a start begins, and when the start page has been shown that it was shown. The
// helper watches the window from a process of its own; a release that does not show its
// start page in each of its first two starts is replaced by the release before it, and the
// notice of the next start says so.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pelmo/host/app.h>
#include <pelmo/host/webview.h>
#include <pelmo/update/helper_record.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

struct AutoUpdateOptions {
  std::chrono::milliseconds firstCheck = std::chrono::minutes(1);  // after start-up
  std::chrono::milliseconds interval = std::chrono::hours(6);
  // The waits before the next round after one, two, ... failures in a row; past the list,
  // the normal interval.
  std::vector<std::chrono::milliseconds> retryDelays = {std::chrono::minutes(5), std::chrono::minutes(20)};
  std::string runningVersion;
  std::string executablePath;
  std::string bundleKind;
  const config::TargetConstants* target = nullptr;
  std::string caBundle;
  InstallOptions install;
  // The file that places this machine in staged rollouts.
  std::filesystem::path rolloutIdFile;
  // Shows and clears the notice; unset: in the window "main".
  std::function<void(host::WindowNotice)> notify;
};

// The notice of an installed update (id "update"): Spanish text naming the version, and the
// button that restarts now.
host::WindowNotice installedUpdateNotice(std::string_view version, std::function<void()> restart);
// The notice after failures in a row: why Pelmo could not update itself, in Spanish.
host::WindowNotice failedUpdateNotice(std::string_view version, std::string_view error);
// The notice after the helper took a release back.
host::WindowNotice rolledBackNotice(std::string_view from, std::string_view to);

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
  // One round; the version it failed on and the error, or nothing.
  static std::optional<std::pair<std::string, std::string>> runOnce(Shared& shared);
  static void show(Shared& shared, host::WindowNotice notice);
  std::shared_ptr<Shared> shared_;
};

}  // namespace pelmo::update
