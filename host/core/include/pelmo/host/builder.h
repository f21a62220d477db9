#pragma once
// The host's assembly record before it runs: services in registration order, the handler
// for the program's own commands, the setup step, and this run's invoke key.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pelmo/assets/asset_table.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/host/invocation.h>
#include <pelmo/host/service.h>
#include <pelmo/support/result.h>

namespace pelmo::host {

// Takes an admitted program command. Returns false when the command is unknown; otherwise it
// owns the call (moves what it needs out of it) and answers it exactly once.
using CommandHandler = std::function<bool(Invocation& call)>;

// Called once on the main thread after the configured windows exist.
using SetupStep = std::function<Result<void>(App& app)>;

// Everything the host is built from; made once at start-up and moved into the host.
struct StartupContext {
  config::AppConfig config;
  std::shared_ptr<const config::AccessPolicy> policy;
  const assets::AssetTable* assets = nullptr;  // static data, lives for the whole process
};

class HostBuilder {
 public:
  // Creates this run's invoke key: 16 bytes of OS entropy in Z85 (20 characters).
  HostBuilder();

  // Appends a service; one registered earlier under the same name is replaced in place.
  HostBuilder& addService(std::unique_ptr<Service> service);
  // addService after checkRegistration (command_table.h); a refused record adds nothing.
  Result<void> registerService(std::unique_ptr<Service> service);
  HostBuilder& setCommandHandler(CommandHandler handler);
  HostBuilder& setSetup(SetupStep setup);

  const std::string& invokeKey() const { return invokeKey_; }
  std::vector<std::unique_ptr<Service>>& services() { return services_; }
  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  CommandHandler& commandHandler() { return commandHandler_; }
  SetupStep& setup() { return setup_; }

 private:
  std::string invokeKey_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler commandHandler_;
  SetupStep setup_;
};

}  // namespace pelmo::host
