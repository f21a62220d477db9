#include <cstdio>

#include <pelmo/config/build_settings.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/program/run.h>

#ifdef PELMO_HAVE_COMMANDS
#if __has_include(<pelmo/commands/command_router.h>)
#include <pelmo/commands/command_router.h>
#elif __has_include(<pelmo/commands/router.h>)
#include <pelmo/commands/router.h>
#else
#error "pelmo_commands exists but its CommandRouter header was not found"
#endif
#endif
#ifdef PELMO_HAVE_UPDATER_SERVICE
#include <pelmo/update/updater_service.h>
#endif
#ifdef PELMO_HAVE_PROCESS_SERVICE
#include <pelmo/process_service/process_service.h>
#include <pelmo/process_service/relaunch_rule.h>
#endif

namespace pelmo::program {
namespace {

[[noreturn]] void fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  host::gtk::endProcess(kFatalExitStatus);
}

}  // namespace

void registerServices(host::HostBuilder& builder) {
  // The page-facing services, each with its default construction, in exactly this order:
  // shell, notification, updater, deep-link, dialog, process.
  // shell: arrives with its library.
  // notification: arrives with its library.
#ifdef PELMO_HAVE_UPDATER_SERVICE
  builder.addService(std::make_unique<update::UpdaterService>());
#endif
  // deep-link: arrives with its library.
  // dialog: arrives with its library.
#ifdef PELMO_HAVE_PROCESS_SERVICE
  builder.addService(process_service::makeProcessService());
#endif
  (void)builder;
}

void installCommandHandler(host::HostBuilder& builder) {
#ifdef PELMO_HAVE_COMMANDS
  auto router = std::make_shared<commands::CommandRouter>();
  builder.setCommandHandler([router](host::Invocation& call) {
    if (call.identifier.starts_with("plugin:")) return false;
    return router->route(call);
  });
#else
  (void)builder;
#endif
}

RunParts defaultRunParts() {
  RunParts parts;
  parts.buildContext = buildStartupContext;
  parts.publicWebsite = std::string(config::buildSettings().publicWebsite);
#ifdef PELMO_HAVE_PROCESS_SERVICE
  // A restart starts the program the process service's rule names (the new bundle's).
  parts.options.restart = [](host::App& app) { process_service::relaunchApplication(app); };
#endif
  return parts;
}

void run() { run(defaultRunParts()); }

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
