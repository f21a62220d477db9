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
    // The JSON reader would take true and false as 1 and 0; an exit code must be an integer.
    if (const auto* payload = std::get_if<host::Json>(&call.payload); payload && payload->is_object()) {
      auto found = payload->find("code");
      if (found != payload->end() && found->is_boolean()) {
        call.responder.reject(bridge::argumentError(
            call, "code", std::string("invalid type: boolean `") + (found->get<bool>() ? "true" : "false") + "`, expected i32"));
        return true;
      }
    }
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
