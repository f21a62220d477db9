#pragma once
// The update service "updater": "check", "download", "install" and "download_and_install".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <pelmo/config/build_settings.h>
#include <pelmo/config/target.h>
#include <pelmo/host/command_table.h>
#include <pelmo/host/service.h>
#include <pelmo/update/auto_update.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/settings.h>

namespace pelmo::update {

struct UpdaterServiceOptions {
  const config::TargetConstants* target = &config::currentTarget();
  // Trusted authorities for the update server; empty: the system's.
  std::string caBundle;
  // Tests stop an installation at a named step with this.
  std::function<void(InstallStep)> installStepHook;
  // Runs the install helper (tests run it as pkexec would). Unset: pkexec with the helper
  // that ships beside the executable, or the helper itself where no elevation is needed.
  HelperRunner helperRunner;
  // The package kind the program installs updates as; empty: the executable's marker's.
  std::string bundleKind;
  // The executable whose bundle updates replace; empty: the running program's.
  std::string executablePath;
  // Updates that arrive by themselves (they also need a key in the settings).
  bool autoUpdate = config::buildSettings().autoUpdate;
  std::chrono::milliseconds autoUpdateFirstCheck = std::chrono::minutes(1);
  std::chrono::milliseconds autoUpdateInterval = std::chrono::hours(6);
  std::vector<std::chrono::milliseconds> autoUpdateRetryDelays = AutoUpdateOptions{}.retryDelays;
  // The file that places this machine in staged rollouts.
  std::filesystem::path rolloutIdFile = std::string(config::buildSettings().updateRolloutIdFile);
  // Replaces the deployment's limits and time limits of update transfers (tests).
  std::optional<UpdateLimits> limits;
  // Where the automatic update's notice goes; unset: the window "main".
  std::function<void(host::WindowNotice)> notify;
};

class UpdaterService final : public host::TableService {
 public:
  explicit UpdaterService(UpdaterServiceOptions options = {});
  ~UpdaterService() override;

  std::string name() const override { return "updater"; }
  Result<void> initialise(host::App& app, const host::Json* section) override;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  void check(host::Invocation& call);
  void download(host::Invocation& call, bool install);
  void install(host::Invocation& call);
  // The options of an installation of the announced `version` (empty: the automatic
  // updater sets it per release).
  InstallOptions installOptions(std::string_view version) const;
  std::string bundleKind() const;
  std::string executablePath(const host::App& app) const;

  UpdaterServiceOptions options_;
  UpdaterSettings settings_;
  std::unique_ptr<AutoUpdater> autoUpdater_;
};

}  // namespace pelmo::update
