#include <pelmo/process_service/process_service.h>

#include <cstdint>

#include <pelmo/bridge/args.h>
#include <pelmo/host/app.h>

namespace pelmo::process_service {

Result<void> ProcessService::initialise(host::App& app, const host::Json*) {
  app_ = &app;
  return {};
}

bool ProcessService::handle(host::Invocation& call) {
  host::App* app = call.app ? call.app : app_;
  if (call.command == "exit") {
    auto code = bridge::readArg<std::int32_t>(call, "code");
    if (!code) {
      call.responder.reject(code.error());
      return true;
    }
    if (app) app->requestExit(*code);
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "restart") {
    if (app) app->requestRestart();
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

std::unique_ptr<host::Service> makeProcessService() { return std::make_unique<ProcessService>(); }

}  // namespace pelmo::process_service
