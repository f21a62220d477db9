#include <pelmo/commands/command_router.h>

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include <pelmo/bridge/args.h>
#include <pelmo/commands/app_info.h>
#include <pelmo/commands/external_url.h>
#include <pelmo/commands/receipt.h>
#include <pelmo/host/app.h>

namespace pelmo::commands {
namespace {

// Success is answered with JSON null, since these commands have no value to give; a failure
// rejects the call with the error's text.
void answer(const host::Responder& responder, const Result<void>& outcome) {
  if (outcome) {
    responder.resolve(nullptr);
  } else {
    responder.reject(outcome.error());
  }
}

// Where a document goes: straight to the till's printer at a place in the print order taken
// when the call arrived, or (without silent printing) to the receipt file and the opener.
struct PrintRoute {
  // Null means no silent printing; place has a meaning only while this is set.
  host::SilentPrinter* printer = nullptr;
  std::uint64_t place = 0;
  int paperWidthMm = 80;

  void giveUp() const {
    if (printer) printer->release(place);
  }
};

// A command's body, run on the worker pool; it answers the call exactly once.
using Body = void (*)(const host::Invocation& call, const CommandSettings& settings, const PrintRoute& route);

void getAppInfo(const host::Invocation& call, const CommandSettings& settings, const PrintRoute&) {
  call.responder.resolve(toJson(appInfoFor(*settings.target)));
}

void printReceiptCall(const host::Invocation& call, const CommandSettings& settings, const PrintRoute& route) {
  auto htmlContent = bridge::readArg<std::string>(call, "htmlContent");
  if (!htmlContent) {
    route.giveUp();
    return call.responder.reject(htmlContent.error());
  }
  if (route.printer) {
    host::Responder responder = call.responder;
    route.printer->print(route.place, receiptDocument(*htmlContent, route.paperWidthMm),
                         [responder](Result<void> outcome) { answer(responder, outcome); });
    return;
  }
  // A driven development build records the receipt file in place of opening it.
  if (host::Automation* automation = call.app ? call.app->automation() : nullptr) {
    auto path = writeReceipt(*htmlContent, *settings.target, route.paperWidthMm);
    if (!path) return call.responder.reject(path.error());
    automation->openRequested(std::move(*path));
    return call.responder.resolve(nullptr);
  }
  answer(call.responder, printReceipt(*htmlContent, *settings.target, route.paperWidthMm));
}

void openExternalUrlCall(const host::Invocation& call, const CommandSettings& settings, const PrintRoute&) {
  auto url = bridge::readArg<std::string>(call, "url");
  if (!url) return call.responder.reject(url.error());
  // A driven development build records the address and opens nothing.
  if (host::Automation* automation = call.app ? call.app->automation() : nullptr) {
    automation->openRequested(std::move(*url));
    return call.responder.resolve(nullptr);
  }
  const std::string opener =
      settings.systemOpener.empty() ? std::string(settings.target->systemOpener) : settings.systemOpener;
  answer(call.responder, openExternalUrl(*url, opener));
}

void openCashDrawerCall(const host::Invocation& call, const CommandSettings&, const PrintRoute& route) {
  if (!route.printer) return call.responder.reject(std::string(kNoCashDrawer));
  host::Responder responder = call.responder;
  route.printer->openCashDrawer(route.place, [responder](Result<void> outcome) { answer(responder, outcome); });
}

struct ProgramCommand {
  std::string_view name;
  const char* arguments;  // for the command reference, in TypeScript notation
  const char* answer;
  Body body;
  bool printed;  // takes a place in the print order when the call arrives
};

constexpr std::array<ProgramCommand, 4> kCommands{{
    {kGetAppInfo, "{}", "{ version: string; name: string; platform: string; arch: string }", getAppInfo, false},
    {kPrintReceipt, "{ htmlContent: string }", "null", printReceiptCall, true},
    {kOpenExternalUrl, "{ url: string }", "null", openExternalUrlCall, false},
    {kOpenCashDrawer, "{}", "null", openCashDrawerCall, true},
}};

// Exact match: the lengths first, then the bytes; no case folding, no prefixes.
const ProgramCommand* findCommand(std::string_view name) {
  for (const auto& command : kCommands) {
    if (name.size() == command.name.size() && name == command.name) return &command;
  }
  return nullptr;
}

}  // namespace

const std::vector<host::CommandDescription>& programCommands() {
  static const std::vector<host::CommandDescription> kDescriptions = [] {
    std::vector<host::CommandDescription> descriptions;
    for (const auto& command : kCommands) descriptions.push_back({std::string(command.name), command.arguments, command.answer});
    return descriptions;
  }();
  return kDescriptions;
}

CommandRouter::CommandRouter() : CommandRouter(CommandSettings{}) {}

// The settings are shared and const: each task holds a reference, so a task still running after
// the router is destroyed can read them.
CommandRouter::CommandRouter(CommandSettings settings)
    : settings_(std::make_shared<const CommandSettings>(std::move(settings))) {}

bool CommandRouter::route(host::Invocation& call) {
  const ProgramCommand* command = findCommand(call.identifier);
  if (!command) return false;

  host::App* app = call.app;
  host::Responder responder = call.responder;
  std::string name = call.identifier;
  PrintRoute route;
  if (command->printed && app) {
    route.paperWidthMm = app->settings().printing.paperWidthMm;
    // The place is taken here, on the main thread in the order the calls arrive.
    if ((route.printer = app->silentPrinter())) route.place = route.printer->reserve();
  }
  auto task = [body = command->body, call = std::move(call), settings = settings_, route]() {
    try {
      body(call, *settings, route);
    } catch (const std::exception& error) {
      route.giveUp();
      call.responder.reject(error.what());
    }
  };
  if (!app || !app->spawn(std::move(task))) {
    // The worker pool has stopped: the application is exiting.
    route.giveUp();
    responder.reject("Command " + name + " could not be started: the application is exiting");
  }
  return true;
}

}  // namespace pelmo::commands
