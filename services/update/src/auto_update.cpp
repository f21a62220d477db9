#include <pelmo/update/auto_update.h>

#include <unistd.h>

#include <pelmo/minisign/verify.h>
#include <pelmo/semver/semver.h>
#include <pelmo/support/log.h>
#include <pelmo/update/checker.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/download.h>
#include <pelmo/update/rollout.h>

namespace pelmo::update {
namespace fs = std::filesystem;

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
  int failuresInARow = 0;
  bool failureShown = false;  // the failure notice was shown since the last success

  fs::path bundle() const { return fs::path(options.executablePath).parent_path(); }
  bool debian() const { return options.bundleKind == "deb"; }
  // The helper, through pkexec unless this user may make the change itself.
  Result<void> runHelper(const std::vector<std::string>& arguments) const {
    bool elevate = true;
    if (auto root = dpkgRootOfBundle(bundle()); debian() && root) {
      elevate = ::access(root->adminDir().c_str(), W_OK) != 0;
    } else if (!debian()) {
      elevate = ::access(bundle().parent_path().c_str(), W_OK) != 0;
    }
    const fs::path helper = bundle() / std::string(kInstallHelperName);
    return options.install.helperRunner ? options.install.helperRunner(helper, arguments, elevate)
                                        : runInstallHelper(helper, arguments, elevate);
  }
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

host::WindowNotice failedUpdateNotice(std::string_view version, std::string_view error) {
  const std::string release = version.empty() ? std::string("la nueva versión") : "la versión " + std::string(version);
  // The helper's reason, without the words that only say it was the helper's.
  std::string_view reason = error;
  auto dropPrefix = [&reason](std::string_view prefix) {
    if (reason.substr(0, prefix.size()) != prefix) return false;
    reason.remove_prefix(prefix.size());
    return true;
  };
  const bool helperRefused = dropPrefix(kHelperRefusedPrefix);
  constexpr std::string_view kDpkgFailed = "dpkg could not ";
  constexpr std::string_view kMissing = "The package needs what this system does not have: ";
  std::string why;
  if (error == kNotAuthorised) {
    why = "el sistema no dio permiso para instalar " + release + " (se rechazó o se canceló la autorización).";
  } else if (error == kCannotAuthorise) {
    why = "el sistema no pudo pedir permiso para instalar " + release + ".";
  } else if (helperRefused && reason.substr(0, kDpkgFailed.size()) == kDpkgFailed) {
    const auto colon = reason.find(": ");
    why = "el gestor de paquetes (dpkg) no pudo instalar " + release +
          (colon == std::string_view::npos ? std::string(".") : " (" + std::string(reason.substr(colon + 2)) + ").");
  } else if (helperRefused && dropPrefix(kMissing)) {
    why = "a este equipo le faltan paquetes que " + release + " necesita: " + std::string(reason) + ".";
  } else if (helperRefused) {
    why = "el instalador rechazó " + release + " (" + std::string(reason) + ").";
  } else if (error.find("the update server announced") != std::string_view::npos) {
    why = "el paquete descargado no es " + release + ", la que anunció el servidor.";
  } else if (error == minisign::kVerificationFailed || error == minisign::kDifferentKey ||
             error == minisign::kInvalidEncoding) {
    why = release + " no tiene una firma válida de Pelmo.";
  } else if (version.empty()) {
    why = "no se pudo consultar el servidor de actualizaciones (" + std::string(error) + ").";
  } else {
    why = "no se pudo descargar o instalar " + release + " (" + std::string(error) + ").";
  }
  host::WindowNotice notice;
  notice.id = "update";
  notice.kind = host::WindowNotice::Kind::Warning;
  notice.text = "Pelmo no pudo actualizarse: " + why + " Se volverá a intentar más tarde.";
  return notice;
}

host::WindowNotice rolledBackNotice(std::string_view from, std::string_view to) {
  host::WindowNotice notice;
  notice.id = "update";
  notice.kind = host::WindowNotice::Kind::Warning;
  notice.text = "La versión " + std::string(from) + " de Pelmo no llegó a abrirse, así que se volvió a la versión " +
                std::string(to) + ". No se instalará de nuevo hasta que haya una versión más nueva.";
  return notice;
}

AutoUpdater::AutoUpdater(host::App& app, UpdaterSettings settings, AutoUpdateOptions options)
    : shared_(std::make_shared<Shared>()) {
  shared_->app = &app;
  shared_->settings = std::move(settings);
  shared_->options = std::move(options);

  // A release on probation proves each start to the helper's watcher.
  const HelperRecord record = readHelperRecord(helperFolderOf(shared_->bundle(), shared_->debian()));
  const std::string& running = shared_->options.runningVersion;
  if (record.probation && record.installed == running) {
    std::weak_ptr<Shared> weak = shared_;
    app.spawn([weak] {
      if (auto shared = weak.lock()) {
        if (auto begun = shared->runHelper({"starting"}); !begun) log::warning("automatic update: " + begun.error());
      }
    });
    app.onStartPageShown([weak, &app] {
      app.spawn([weak] {
        if (auto shared = weak.lock()) {
          if (auto proven = shared->runHelper({"started"}); !proven) log::warning("automatic update: " + proven.error());
        }
      });
    });
  } else if (!record.rolledBackFrom.empty() && record.rolledBackTo == running) {
    log::info("automatic update: " + record.rolledBackFrom + " went back to " + running + " after failing to start");
    std::weak_ptr<Shared> weak = shared_;
    app.onStartPageShown([weak, notice = rolledBackNotice(record.rolledBackFrom, record.rolledBackTo)] {
      if (auto shared = weak.lock()) show(*shared, notice);
    });
  }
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

void AutoUpdater::show(Shared& shared, host::WindowNotice notice) {
  std::lock_guard lock(shared.mutex);
  if (shared.stopped || shared.app == nullptr) return;
  if (shared.options.notify) {
    shared.options.notify(std::move(notice));
  } else if (auto window = shared.app->window("main")) {
    window->showNotice(std::move(notice));
  }
}

void AutoUpdater::loop(std::shared_ptr<Shared> shared) {
  auto wait = shared->options.firstCheck;
  for (;;) {
    {
      std::unique_lock lock(shared->mutex);
      if (shared->wake.wait_for(lock, wait, [&] { return shared->stopped; })) return;
    }
    const auto failed = runOnce(*shared);
    const auto& delays = shared->options.retryDelays;
    if (!failed) {
      shared->failuresInARow = 0;
      wait = shared->options.interval;
      continue;
    }
    shared->failuresInARow += 1;
    const auto index = static_cast<std::size_t>(shared->failuresInARow - 1);
    wait = index < delays.size() ? delays[index] : shared->options.interval;
    if (shared->failuresInARow >= 2 && !shared->failureShown) {
      shared->failureShown = true;
      show(*shared, failedUpdateNotice(failed->first, failed->second));
    }
  }
}

std::optional<std::pair<std::string, std::string>> AutoUpdater::runOnce(Shared& shared) {
  using Failure = std::optional<std::pair<std::string, std::string>>;
  const AutoUpdateOptions& options = shared.options;
  auto failure = [](std::string version, std::string error, std::string_view what) -> Failure {
    log::warning("automatic update: " + std::string(what) + ": " + error);
    return std::pair{std::move(version), std::move(error)};
  };
  auto running = semver::parse(options.runningVersion);
  if (!running) return failure("", running.error(), "the running version");

  // What an interrupted installation left is finished before anything new is installed. A
  // database the helper cannot make clean (another package's own fault, say) does not stop the
  // check: the installation tries again and tells what is wrong.
  if (interruptedInstallLeft(shared.bundle(), options.bundleKind)) {
    if (auto recovered = shared.runHelper({"recover"}); !recovered) {
      log::warning("automatic update: finishing an interrupted installation: " + recovered.error());
    } else {
      log::info("automatic update: finished an interrupted installation");
    }
  }

  CheckEnvironment environment{std::move(running.value()), options.executablePath, options.target, options.caBundle,
                               options.bundleKind};
  CheckOptions check;
  check.timeout = shared.settings.limits.automaticCheckTimeout;
  auto checked = runCheck(shared.settings, check, environment);
  if (!checked) return failure("", checked.error(), "the check failed");
  if (!checked->has_value()) {
    log::info("automatic update: no new version");
    return std::nullopt;
  }
  const PendingUpdate& update = (*checked)->update;
  if (update.version == shared.installedVersion) return std::nullopt;  // waits for the next start
  if (!takesRelease(update.rollout, readMachineId(options.rolloutIdFile), update.version)) {
    log::info("automatic update: " + update.version + " is being rolled out to other machines first");
    return std::nullopt;
  }
  if (readHelperRecord(helperFolderOf(shared.bundle(), shared.debian())).skipped == update.version) {
    log::info("automatic update: " + update.version + " went back after failing to start; waiting for a newer one");
    return std::nullopt;
  }

  DownloadOptions download{{}, shared.settings.limits.automaticDownloadTimeout, options.caBundle};
  auto bytes = downloadAndVerify(update, download, [](const host::Json&) {});
  if (!bytes) return failure(update.version, bytes.error(), "downloading " + update.version + " failed");
  InstallOptions install = options.install;
  install.expectedVersion = update.version;
  install.automatic = true;
  auto installed = installPackage(bytes.value(), update.signature, update.installLocation, options.bundleKind, install);
  if (!installed) return failure(update.version, installed.error(), "installing " + update.version + " failed");
  log::info("automatic update: installed " + update.version + "; it starts with the next start");

  shared.failureShown = false;
  std::lock_guard lock(shared.mutex);
  if (shared.stopped || shared.app == nullptr) return std::nullopt;
  shared.installedVersion = update.version;
  host::App* app = shared.app;
  host::WindowNotice notice = installedUpdateNotice(update.version, [app] { app->requestRestart(); });
  if (options.notify) {
    options.notify(std::move(notice));
  } else if (auto window = app->window("main")) {
    window->showNotice(std::move(notice));
  }
  return std::nullopt;
}

}  // namespace pelmo::update
