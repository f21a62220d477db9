/*
 * Adds the program's own services to a host builder, then appends the updater and the process
 * service if no service of that name is there yet, so that neither is registered twice.
 */
#include "program_services.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include <pelmo/process_service/process_service.h>
#include <pelmo/program/run.h>
#include <pelmo/update/updater_service.h>

namespace pelmo::update_e2e {
namespace {

bool hasService(const host::HostBuilder& builder, const std::string& name) {
  const auto& services = builder.services();
  return std::any_of(services.begin(), services.end(), [&](const auto& service) { return service->name() == name; });
}

}  // namespace

void registerProgramServices(host::HostBuilder& builder) {
  // This has to run first, because the checks below look at what it has added.
  program::registerServices(builder);
  // The product order puts the updater before the process service, which comes last.
  if (!hasService(builder, "updater")) builder.addService(std::make_unique<update::UpdaterService>());
  if (!hasService(builder, process_service::kServiceName)) builder.addService(process_service::makeProcessService());
}

}  // namespace pelmo::update_e2e
