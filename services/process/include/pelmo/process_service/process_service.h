#pragma once
// The service "process": "plugin:process|exit" with the argument `code` (a signed 32-bit
// integer) and "plugin:process|restart". Both only post a request to the host's exit path
// and answer null; a bad `code` is answered with the argument error text and nothing happens.

#include <memory>

#include <pelmo/host/command_table.h>

namespace pelmo::process_service {

inline constexpr const char* kServiceName = "process";

class ProcessService final : public host::TableService {
 public:
  ProcessService();
  std::string name() const override { return kServiceName; }
  Result<void> initialise(host::App& app, const host::Json* section) override;

 private:
  void exit(host::Invocation& call);
  void restart(host::Invocation& call);

  host::App* app_ = nullptr;
};

std::unique_ptr<host::Service> makeProcessService();

}  // namespace pelmo::process_service
