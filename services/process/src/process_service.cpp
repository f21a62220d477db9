/*
 * Registers two commands that pass an exit or restart request to the application and then answer
 * null. Both look for the application in the call first and fall back to the pointer kept by
 * initialise.
 */
#include <pelmo/process_service/process_service.h>

#include <cstdint>

#include <pelmo/bridge/args.h>
#include <pelmo/host/app.h>

namespace pelmo::process_service {

ProcessService::ProcessService() {
  // The handlers capture this, so the object must stay at its address for as long as they can be
  // called.
  declare({
      {"exit", "{ code: number }", "null", [this](host::Invocation& call) { exit(call); }},
      {"restart", "{}", "null", [this](host::Invocation& call) { restart(call); }},
  });
}

Result<void> ProcessService::initialise(host::App& app, const host::Json*) {
  app_ = &app;
  return {};
}

void ProcessService::exit(host::Invocation& call) {
  host::App* app = call.app ? call.app : app_;
  auto code = bridge::readArg<std::int32_t>(call, "code");
  // An unreadable code rejects the call before any exit is requested.
  if (!code) return call.responder.reject(code.error());
  if (app) app->requestExit(*code);
  call.responder.resolve(nullptr);
}

void ProcessService::restart(host::Invocation& call) {
  host::App* app = call.app ? call.app : app_;
  if (app) app->requestRestart();
  call.responder.resolve(nullptr);
}

std::unique_ptr<host::Service> makeProcessService() { return std::make_unique<ProcessService>(); }

}  // namespace pelmo::process_service
