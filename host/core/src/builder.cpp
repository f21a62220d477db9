/*
 * Gathers what a host starts from: services, the program's command handler, a setup step and an
 * invoke key drawn afresh for each builder. Service names stay unique, because adding a second
 * service under a name replaces the first and takes over its place in the order.
 */
#include <pelmo/host/builder.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include <pelmo/entropy/entropy.h>
#include <pelmo/host/command_table.h>
#include <pelmo/z85/z85.h>

namespace pelmo::host {

HostBuilder::HostBuilder() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = entropy::fill(bytes); !filled) {
    std::fprintf(stderr, "failed to get random bytes: %s\n", filled.error().c_str());
    std::exit(101);
  }
  // Z85 turns 4 bytes into 5 characters, so 16 bytes fit evenly and give 20; the result is
  // therefore dereferenced without a test.
  invokeKey_ = *z85::encode(bytes);
}

HostBuilder& HostBuilder::addService(std::unique_ptr<Service> service) {
  for (auto& existing : services_) {
    if (existing->name() == service->name()) {
      existing = std::move(service);
      return *this;
    }
  }
  services_.push_back(std::move(service));
  return *this;
}

Result<void> HostBuilder::registerService(std::unique_ptr<Service> service) {
  // Checked before the move, so a refused service leaves the list as it was.
  if (auto checked = checkRegistration(*service); !checked) return checked;
  addService(std::move(service));
  return {};
}

HostBuilder& HostBuilder::setCommandHandler(CommandHandler handler) {
  commandHandler_ = std::move(handler);
  return *this;
}

HostBuilder& HostBuilder::setSetup(SetupStep setup) {
  setup_ = std::move(setup);
  return *this;
}

}  // namespace pelmo::host
