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

enum class Command { GetAppInfo, PrintReceipt, OpenExternalUrl };

constexpr std::array<std::pair<std::string_view, Command>, 3> kCommands{{
    {kGetAppInfo, Command::GetAppInfo},
    {kPrintReceipt, Command::PrintReceipt},
    {kOpenExternalUrl, Command::OpenExternalUrl},
}};

// Exact match: the lengths first, then the bytes; no case folding, no prefixes.
std::optional<Command> findCommand(std::string_view name) {
  for (const auto& [known, command] : kCommands) {
    if (name.size() == known.size() && name == known) return command;
  }
  return std::nullopt;
}

void answer(const host::Responder& responder, const Result<void>& outcome) {
  if (outcome) {
    responder.resolve(nullptr);
  } else {
    responder.reject(outcome.error());
  }
}

// Where a receipt goes: straight to the till's printer at a place in the print order taken
// when the call arrived, or (without silent printing) to the receipt file and the opener.
struct ReceiptRoute {
  host::SilentPrinter* printer = nullptr;
  std::uint64_t place = 0;
  int paperWidthMm = 80;
};

void printReceiptCall(const host::Invocation& call, const CommandSettings& settings, const ReceiptRoute& route) {
  auto htmlContent = bridge::readArg<std::string>(call, "htmlContent");
  if (!htmlContent) {
    if (route.printer) route.printer->release(route.place);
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

void runCommand(Command command, const host::Invocation& call, const CommandSettings& settings,
                const ReceiptRoute& receipt) {
  switch (command) {
    case Command::GetAppInfo:
      call.responder.resolve(toJson(appInfoFor(*settings.target)));
      return;
    case Command::PrintReceipt:
      printReceiptCall(call, settings, receipt);
      return;
    case Command::OpenExternalUrl: {
      auto url = bridge::readArg<std::string>(call, "url");
      if (!url) return call.responder.reject(url.error());
      if (host::Automation* automation = call.app ? call.app->automation() : nullptr) {
        automation->openRequested(std::move(*url));
        return call.responder.resolve(nullptr);
      }
      const std::string opener =
          settings.systemOpener.empty() ? std::string(settings.target->systemOpener) : settings.systemOpener;
      answer(call.responder, openExternalUrl(*url, opener));
      return;
    }
  }
}

}  // namespace

const std::vector<host::CommandDescription>& programCommands() {
  static const std::vector<host::CommandDescription> kDescriptions = {
      {std::string(kGetAppInfo), "{}", "{ version: string; name: string; platform: string; arch: string }"},
      {std::string(kPrintReceipt), "{ htmlContent: string }", "null"},
      {std::string(kOpenExternalUrl), "{ url: string }", "null"},
  };
  return kDescriptions;
}

CommandRouter::CommandRouter() : CommandRouter(CommandSettings{}) {}

CommandRouter::CommandRouter(CommandSettings settings)
    : settings_(std::make_shared<const CommandSettings>(std::move(settings))) {}

bool CommandRouter::route(host::Invocation& call) {
  auto command = findCommand(call.identifier);
  if (!command) return false;

  host::App* app = call.app;
  host::Responder responder = call.responder;
  std::string name = call.identifier;
  ReceiptRoute receipt;
  if (*command == Command::PrintReceipt && app) {
    receipt.paperWidthMm = app->settings().printing.paperWidthMm;
    // The place is taken here, on the main thread in the order the calls arrive.
    if ((receipt.printer = app->silentPrinter())) receipt.place = receipt.printer->reserve();
  }
  auto task = [command = *command, call = std::move(call), settings = settings_, receipt]() {
    try {
      runCommand(command, call, *settings, receipt);
    } catch (const std::exception& error) {
      if (receipt.printer) receipt.printer->release(receipt.place);
      call.responder.reject(error.what());
    }
  };
  if (!app || !app->spawn(std::move(task))) {
    // The worker pool has stopped: the application is exiting.
    if (receipt.printer) receipt.printer->release(receipt.place);
    responder.reject("Command " + name + " could not be started: the application is exiting");
  }
  return true;
}

}  // namespace pelmo::commands
