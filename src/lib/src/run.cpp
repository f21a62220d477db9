#include <cstdio>
#include <cstdlib>

#include <pelmo/config/build_settings.h>
#include <pelmo/config/development.h>
#include <pelmo/host/command_line.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/program/run.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

#include <pelmo/commands/command_router.h>
#include <pelmo/deeplink/deep_link_service.h>
#include <pelmo/dialog/dialog_service.h>
#include <pelmo/notification/notification_service.h>
#include <pelmo/process_service/process_service.h>
#include <pelmo/process_service/relaunch_rule.h>
#include <pelmo/shell/shell_service.h>
#include <pelmo/update/updater_service.h>

namespace pelmo::program {
namespace {

[[noreturn]] void fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  host::gtk::endProcess(kFatalExitStatus);
}

// A start refused for its command line or environment, before anything is built.
[[noreturn]] void refuseStart(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  host::gtk::endProcess(config::kUsageExitStatus);
}

// The process's environment, as the start-up's readers of it take it.
const char* environmentVariable(const char* name) { return std::getenv(name); }

}  // namespace

Result<void> registerServices(host::HostBuilder& builder, bool autoUpdate) {
  update::UpdaterServiceOptions updates;
  updates.autoUpdate = autoUpdate;
  // The page-facing services, each with its default construction but for the updater's
  // automatic updates, in exactly this order.
  std::unique_ptr<host::Service> services[] = {
      std::make_unique<shell::ShellService>(),
      std::make_unique<notification::NotificationService>(),
      std::make_unique<update::UpdaterService>(std::move(updates)),
      std::make_unique<deeplink::DeepLinkService>(),
      std::make_unique<dialog::DialogService>(),
      process_service::makeProcessService(),
  };
  for (auto& service : services) {
    if (auto registered = builder.registerService(std::move(service)); !registered) return registered;
  }
  return {};
}

void installCommandHandler(host::HostBuilder& builder) {
  auto router = std::make_shared<commands::CommandRouter>();
  builder.setCommandHandler([router](host::Invocation& call) {
    // Answering false leaves a plugin call unclaimed and untouched, so the router's names cannot
    // shadow a service's.
    if (call.identifier.starts_with("plugin:")) return false;
    return router->route(call);
  });
}

RunParts defaultRunParts() {
  const config::BuildSettings& build = config::buildSettings();
  RunParts parts;
  // Read once, before any thread starts; a refused set leaves the build's values.
  parts.managed = config::readInstalledSettings();
  const config::DeploymentSettings& deployment = parts.managed.values;
  parts.services = [automatic = deployment.updates.automatic](host::HostBuilder& builder) {
    return registerServices(builder, automatic);
  };
  parts.publicWebsite = std::string(build.publicWebsite);
  parts.supportLog = deployment.supportLog.enabled;
  const auto arguments = host::gtk::currentArguments();
  const auto options =
      host::splitCommandLine(std::vector<std::string>(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()),
                             config::optionsWithValues(build.development))
          .options;
  if (auto refusal = config::automationRefusal(build, options)) refuseStart(*refusal);
  auto development = config::developmentMode(build, options, environmentVariable);
  if (!development) refuseStart(development.error());
  auto additions = developmentAdditions(*development, build.appOrigin);
  if (!additions) refuseStart(additions.error());
  parts.development = *development;
  parts.buildContext = [deployment, development = *development, additions = std::move(*additions)] {
    return buildStartupContext(deployment, development, additions);
  };
  // A restart starts the program the process service's rule names (the new bundle's).
  parts.options.restart = [](host::App& app) { process_service::relaunchApplication(app); };
  return parts;
}

void run() { run(defaultRunParts()); }

void run(RunParts parts) {
  // First, while this is the only thread: nothing inherited may open an inspector server.
  host::gtk::clearInspectorServerVariables(parts.development.automation);
  startSupportLog(parts.supportLog, environmentVariable);
  if (parts.managed.refused()) {
    reportRefusedSettings(parts.managed.errors);
  } else if (!parts.managed.files.empty() && log::enabled(log::Level::Info)) {
    std::string files;
    for (const auto& file : parts.managed.files) files += (files.empty() ? "" : ", ") + file;
    log::info("the shop's settings: " + log::printable(files, 1000));
  }
  host::HostBuilder builder;
  std::function<Result<void>(host::HostBuilder&)> services = parts.services;
  if (!services) services = [](host::HostBuilder& builder) { return registerServices(builder); };
  if (auto registered = services(builder); !registered) fatal("valid plugin: " + registered.error());
  installCommandHandler(builder);
  host::SetupStep setup = makeSetupStep(parts.publicWebsite, parts.redirectDelay);
  if (parts.managed.refused()) {
    setup = [setup = std::move(setup), notice = refusedSettingsNotice(parts.managed.errors)](host::App& app) {
      if (auto window = app.window("main")) window->showNotice(notice);
      return setup(app);
    };
  }
  builder.setSetup(std::move(setup));

  auto context = buildOnContextThread(parts.buildContext);
  if (!context) fatal(context.error());
  if (log::enabled(log::Level::Info)) {
    const auto& settings = context->config.settings;
    log::info("start-up: " + settings.productName + " " + settings.version + ", web application " +
              log::address(settings.webAppOrigin));
  }
  context->config.settings.development = parts.development;
  if (parts.development.automation) log::info("development build: WebDriver may drive the window");
  if (parts.development.inspector) log::info("development build: the web inspector is on");
  if (!parts.development.grantsFile.empty()) {
    log::info("development build: grants added from " + log::printable(parts.development.grantsFile));
  }
  if (parts.development.trace) log::info("development build: every bridge call is traced on standard error");

  parts.options.exitProcess = true;
  auto ran = host::gtk::runHost(std::move(builder), std::move(*context), std::move(parts.options));
  if (!ran) fatal("error while running Pelmo: " + ran.error());
  host::gtk::endProcess(*ran);
}

}  // namespace pelmo::program
