/*
 * Keeps the program up to date from a background thread: it checks for a release, downloads and
 * installs it, then shows a notice offering a restart. The constructor fills the shared state and
 * starts a detached thread, which alternates a timed wait with one complete run until the
 * destructor sets the stop flag. Owner and thread each hold the state through a shared_ptr, so the
 * thread can outlive its owner. A failed run is only logged, and the next one follows after the
 * usual interval.
 */
#include <pelmo/update/auto_update.h>

#include <pelmo/semver/semver.h>
#include <pelmo/support/log.h>
#include <pelmo/update/checker.h>
#include <pelmo/update/download.h>

namespace pelmo::update {

// What the thread and the owner share. `app` is used only under `mutex` and while not
// stopped, so the thread never reaches an application that is ending.
struct AutoUpdater::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopped = false;
  host::App* app = nullptr;
  UpdaterSettings settings;
  AutoUpdateOptions options;
  std::string installedVersion;  // installed by this run, waiting for the next start
};

host::WindowNotice installedUpdateNotice(std::string_view version, std::function<void()> restart) {
  host::WindowNotice notice;
  notice.id = "update";
  notice.kind = host::WindowNotice::Kind::Info;
  notice.text = "Se instaló la versión " + std::string(version) +
                " de Pelmo. Se usará la próxima vez que abra Pelmo.";
  notice.actionLabel = "Reiniciar ahora";
  notice.action = std::move(restart);
  return notice;
}

AutoUpdater::AutoUpdater(host::App& app, UpdaterSettings settings, AutoUpdateOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->app = &app;
  shared_->settings = std::move(settings);
  shared_->options = std::move(options);
  // Started last: the thread reads settings and options without the lock, which works because they
  // are filled in before it exists and not changed afterwards.
  std::thread(loop, shared_).detach();
}

// Does not wait for a run in progress. Such a run may still finish its download and installation,
// but then finds `stopped` set and leaves the application alone.
AutoUpdater::~AutoUpdater() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopped = true;
  shared_->app = nullptr;
  shared_->wake.notify_all();
}

void AutoUpdater::loop(std::shared_ptr<Shared> shared) {
  auto wait = shared->options.firstCheck;
  for (;;) {
    {
      std::unique_lock lock(shared->mutex);
      // The predicate ignores spurious wake-ups and also catches a stop set before the wait began,
      // when the notification itself would be missed.
      if (shared->wake.wait_for(lock, wait, [&] { return shared->stopped; })) return;
    }
    runOnce(*shared);
    wait = shared->options.interval;
  }
}

// Runs without the mutex until the installation is done, so a slow download does not hold up the
// destructor.
void AutoUpdater::runOnce(Shared& shared) {
  const AutoUpdateOptions& options = shared.options;
  auto running = semver::parse(options.runningVersion);
  if (!running) return log::error("automatic update: the running version: " + running.error());
  CheckEnvironment environment{std::move(running.value()), options.executablePath, options.target, options.caBundle,
                               options.bundleKind};
  auto checked = runCheck(shared.settings, {}, environment);
  if (!checked) return log::warning("automatic update: the check failed: " + checked.error());
  if (!checked->has_value()) return log::info("automatic update: no new version");
  const PendingUpdate& update = (*checked)->update;
  // The running version stays the old one until a restart, so the check offers the same release
  // again. With 1.2.0 running and 1.3.0 installed, 1.3.0 is skipped here while 1.4.0 would go on.
  if (update.version == shared.installedVersion) return;  // waits for the next start

  auto bytes = downloadAndVerify(update, {{}, std::nullopt, options.caBundle}, [](const host::Json&) {});
  if (!bytes) return log::warning("automatic update: downloading " + update.version + " failed: " + bytes.error());
  auto installed =
      installPackage(bytes.value(), update.signature, update.installLocation, options.bundleKind, options.install);
  if (!installed) return log::warning("automatic update: installing " + update.version + " failed: " + installed.error());
  log::info("automatic update: installed " + update.version + "; it starts with the next start");

  std::lock_guard lock(shared.mutex);
  if (shared.stopped || shared.app == nullptr) return;
  shared.installedVersion = update.version;
  host::App* app = shared.app;
  host::WindowNotice notice = installedUpdateNotice(update.version, [app] { app->requestRestart(); });
  if (options.notify) {
    options.notify(std::move(notice));
  } else if (auto window = app->window("main")) {
    window->showNotice(std::move(notice));
  }
}

}  // namespace pelmo::update
