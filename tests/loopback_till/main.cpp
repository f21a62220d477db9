// The program as a till runs it, for the tests and benchmarks that start it as a process: the
// real start-up path and services. With PELMO_TEST_UPDATE_CA set, the updater trusts that
// certificate file (the loopback update server's) beside the system's authorities.

#include <cstdlib>
#include <memory>

#include <pelmo/program/run.h>
#include <pelmo/update/updater_service.h>

int main() {
  auto parts = pelmo::program::defaultRunParts();
  parts.services = [](pelmo::host::HostBuilder& builder) -> pelmo::Result<void> {
    if (auto registered = pelmo::program::registerServices(builder); !registered) return registered;
    const char* authority = std::getenv("PELMO_TEST_UPDATE_CA");
    if (authority == nullptr) return {};
    // Registered again under its name: it takes the first one's place.
    pelmo::update::UpdaterServiceOptions options;
    options.caBundle = authority;
    return builder.registerService(std::make_unique<pelmo::update::UpdaterService>(std::move(options)));
  };
  pelmo::program::run(std::move(parts));
}
