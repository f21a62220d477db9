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

void runCommand(Command command, const host::Invocation& call, const CommandSettings& settings) {
  switch (command) {
    case Command::GetAppInfo:
      call.responder.resolve(toJson(appInfoFor(*settings.target)));
      return;
    case Command::PrintReceipt: {
      auto htmlContent = bridge::readArg<std::string>(call, "htmlContent");
      if (!htmlContent) return call.responder.reject(htmlContent.error());
      answer(call.responder, printReceipt(*htmlContent, *settings.target));
      return;
    }
    case Command::OpenExternalUrl: {
      auto url = bridge::readArg<std::string>(call, "url");
      if (!url) return call.responder.reject(url.error());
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
  auto task = [command = *command, call = std::move(call), settings = settings_]() {
    try {
      runCommand(command, call, *settings);
    } catch (const std::exception& error) {
      call.responder.reject(error.what());
    }
  };
  if (!app || !app->spawn(std::move(task))) {
    // The worker pool has stopped: the application is exiting.
    responder.reject("Command " + name + " could not be started: the application is exiting");
  }
  return true;
}

}  // namespace pelmo::commands
