#include <cstdio>

#include <pelmo/config/build_settings.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/program/run.h>

#include <pelmo/commands/app_info.h>
#include <pelmo/commands/command_router.h>
#include <pelmo/config/bundle_kind.h>
#include <pelmo/process_service/process_service.h>
#include <pelmo/process_service/relaunch_rule.h>
#include <pelmo/update/updater_service.h>

namespace pelmo::program {
namespace {

[[noreturn]] void fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  host::gtk::endProcess(kFatalExitStatus);
}

}  // namespace

void registerServices(host::HostBuilder& builder) {
  // The page-facing services, each with its default construction, in exactly this order:
  // shell, notification, updater, deep-link, dialog, process. Shell, notification, deep-link
  // and dialog join in their places as they are built.
  builder.addService(std::make_unique<update::UpdaterService>());
  builder.addService(process_service::makeProcessService());
}

void installCommandHandler(host::HostBuilder& builder) {
  auto router = std::make_shared<commands::CommandRouter>();
  builder.setCommandHandler([router](host::Invocation& call) {
    if (call.identifier.starts_with("plugin:")) return false;
    return router->route(call);
  });
}

RunParts defaultRunParts() {
  RunParts parts;
  parts.buildContext = buildStartupContext;
  parts.publicWebsite = std::string(config::buildSettings().publicWebsite);
  // A restart starts the program the process service's rule names (the new bundle's).
  parts.options.restart = [](host::App& app) { process_service::relaunchApplication(app); };
  return parts;
}

void run() { run(defaultRunParts()); }

std::string versionLine() {
  const config::TargetConstants& target = config::currentTarget();
  const commands::AppInfo info = commands::appInfoFor(target);
  return info.name + " " + info.version + " (" + info.platform + " " + info.arch + ", " +
         std::string(config::runningBundleKind(target)) + ")";
}

void run(RunParts parts) {
  host::HostBuilder builder;
  registerServices(builder);
  installCommandHandler(builder);
  builder.setSetup(makeSetupStep(parts.publicWebsite));

  auto context = buildOnContextThread(parts.buildContext);
  if (!context) fatal(context.error());

  parts.options.exitProcess = true;
  auto ran = host::gtk::runHost(std::move(builder), std::move(*context), std::move(parts.options));
  if (!ran) fatal("error while running Pelmo: " + ran.error());
  host::gtk::endProcess(*ran);
}

}  // namespace pelmo::program
