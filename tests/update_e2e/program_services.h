#pragma once
// The program's services for the update and process tests: everything registerServices adds,
// plus the updater and the process service in their places when it does not add them yet.

#include <pelmo/host/builder.h>

namespace pelmo::update_e2e {

void registerProgramServices(host::HostBuilder& builder);

}  // namespace pelmo::update_e2e
