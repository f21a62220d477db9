#pragma once
// The service "process": "plugin:process|exit" with the argument `code` (a signed 32-bit
// integer) and "plugin:process|restart". Both only post a request to the host's exit path
// and answer null; a bad `code` is answered with the argument error text and nothing happens.

#include <memory>

#include <pelmo/host/service.h>

namespace pelmo::process_service {

inline constexpr const char* kServiceName = "process";

class ProcessService final : public host::Service {
 public:
  std::string name() const override { return kServiceName; }
  Result<void> initialise(host::App& app, const host::Json* section) override;
  bool handle(host::Invocation& call) override;

 private:
  host::App* app_ = nullptr;
};

std::unique_ptr<host::Service> makeProcessService();

}  // namespace pelmo::process_service
