// The command tables services declare, the registration check, and the program's command line.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/config/development.h>

#include <pelmo/deeplink/deep_link_service.h>
#include <pelmo/dialog/dialog_service.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/command_line.h>
#include <pelmo/host/command_table.h>
#include <pelmo/notification/notification_service.h>
#include <pelmo/process_service/process_service.h>
#include <pelmo/process_service/relaunch_rule.h>
#include <pelmo/shell/shell_service.h>
#include <pelmo/update/updater_service.h>

namespace pelmo {
namespace {

// A service with whatever name and commands a case needs. The table is declared in the
// constructor, so it is complete before the builder inspects it.
class DeclaredService final : public host::TableService {
 public:
  DeclaredService(std::string name, std::vector<host::Command> commands) : name_(std::move(name)) {
    declare(std::move(commands));
  }
  std::string name() const override { return name_; }

 private:
  std::string name_;
};

// A record with every field filled in: a name, the argument and answer types, and a handler that
// answers null. Cases start from it and spoil a single field, so the reported error can have only
// that cause.
host::Command command(std::string name) {
  return {std::move(name), "{}", "null", [](host::Invocation& call) { call.responder.resolve(nullptr); }};
}

TEST(Registration, RefusesRecordsWithAFault) {
  struct Case {
    const char* what;
    std::string name;
    std::vector<host::Command> commands;
    const char* error;  // nullptr: accepted
  };
  host::Command noHandler = command("run");
  noHandler.run = nullptr;
  host::Command noTypes = command("run");
  noTypes.answer.clear();
  // Bars are refused in names because `plugin:service|command` uses one as its separator. Rows
  // with a fragment as their error check just that part of the message.
  const Case cases[] = {
      {"a plain record", "dialog", {command("message"), command("open")}, nullptr},
      {"no name", "", {command("open")}, "the service name \"\" is not made of letters, digits, - and _"},
      {"a name with |", "a|b", {}, "the service name \"a|b\" is not made of letters, digits, - and _"},
      {"a command twice", "shell", {command("open"), command("open")},
       "the command \"open\" of the service \"shell\" is declared twice"},
      {"an empty command name", "shell", {command("")}, "has a name not made of"},
      {"no handler", "shell", {noHandler}, "the command \"run\" of the service \"shell\" has no handler"},
      {"no answer type", "shell", {noTypes}, "lacks its argument or answer type"},
  };
  for (const auto& c : cases) {
    // Each case gets its own builder, so the count of services afterwards is 1 or 0 and no earlier
    // name can interfere.
    host::HostBuilder builder;
    auto registered = builder.registerService(std::make_unique<DeclaredService>(c.name, c.commands));
    if (c.error == nullptr) {
      EXPECT_TRUE(registered.ok()) << c.what << ": " << registered.error();
      EXPECT_EQ(builder.services().size(), 1u) << c.what;
    } else {
      ASSERT_FALSE(registered.ok()) << c.what;
      // Looks for the expected text within the message, as some rows give only a part of it.
      EXPECT_NE(registered.error().find(c.error), std::string::npos) << c.what << ": " << registered.error();
      // A refused service must not remain in the builder.
      EXPECT_TRUE(builder.services().empty()) << c.what;
    }
  }
}

// Every service of the program passes its own check and declares its commands with types.
TEST(Registration, TheProgramsServicesDeclareTheirCommands) {
  // The lists are matched by position: services[i] has to declare expected[i]. A service added
  // here needs its row at the same place below.
  std::vector<std::unique_ptr<host::Service>> services;
  services.push_back(std::make_unique<shell::ShellService>());
  services.push_back(std::make_unique<notification::NotificationService>());
  services.push_back(std::make_unique<update::UpdaterService>());
  services.push_back(std::make_unique<deeplink::DeepLinkService>());
  services.push_back(std::make_unique<dialog::DialogService>());
  services.push_back(std::make_unique<process_service::ProcessService>());
  const std::vector<std::vector<std::string>> expected = {
      {"open", "execute", "spawn", "stdin_write", "kill"},
      {"notify", "request_permission", "is_permission_granted"},
      {"check", "download", "download_and_install", "install"},
      {"get_current", "register", "unregister", "is_registered"},
      {"message", "open", "save"},
      {"exit", "restart"},
  };
  for (std::size_t i = 0; i < services.size(); ++i) {
    EXPECT_TRUE(host::checkRegistration(*services[i]).ok()) << services[i]->name();
    const host::CommandTable* table = services[i]->commandTable();
    // The table is dereferenced next, so a service without one ends the test here.
    ASSERT_NE(table, nullptr) << services[i]->name();
    std::vector<std::string> names;
    for (const auto& declared : table->commands()) names.push_back(declared.name);
    // Compares whole lists, so the order of declaration counts as well as the names.
    EXPECT_EQ(names, expected[i]) << services[i]->name();
  }
}

TEST(CommandLine, SplitsOptionsFromLinksAndDropsWhatDoesNotParse) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> options;
    std::vector<std::string> links;  // as parsed and serialised
  };
  // The arguments come without the program's name. `--after` takes no value, so the address
  // following it is still a link; `-` and `--` end up neither as options nor as links. A scheme in
  // capitals comes back in lower case, since the links are compared as serialised after parsing.
  const Case cases[] = {
      {{}, {}, {}},
      {{"pelmo://open?sale=42"}, {}, {"pelmo://open?sale=42"}},
      {{"PELMO://open?sale=42"}, {}, {"pelmo://open?sale=42"}},
      {{"--scenario=x", "pelmo://a", "mailto:caja@example.com"}, {"--scenario=x"}, {"pelmo://a", "mailto:caja@example.com"}},
      {{"not a link", "", "/tmp/x"}, {}, {}},
      {{"-", "--", "--after", "https://pelmo.app/x"}, {}, {"https://pelmo.app/x"}},
  };
  for (const auto& c : cases) {
    auto line = host::splitCommandLine(c.arguments);
    EXPECT_EQ(line.options, c.options);
    std::vector<std::string> links;
    // Splitting only sorts the arguments; it is parseLinks that drops the candidates that are no
    // URL, such as `/tmp/x`, which has no scheme.
    for (const auto& link : host::parseLinks(line.links)) links.push_back(link.href());
    EXPECT_EQ(links, c.links);
  }
  // Every non-option argument is a candidate, also those that do not parse.
  EXPECT_EQ(host::splitCommandLine({"a b", "--x", "pelmo://y"}).links, (std::vector<std::string>{"a b", "pelmo://y"}));
}

// A development build reads "--app-url URL" as one option with its value; every other build
// keeps reading the argument after it as it always did.
TEST(CommandLine, TheValueOfAnOptionThatTakesOneStaysWithItInADevelopmentBuildOnly) {
  const std::vector<std::string> arguments = {"--app-url", "http://localhost:5173", "pelmo://open?sale=42", "--app-url"};
  auto development = host::splitCommandLine(arguments, config::optionsWithValues(true));
  EXPECT_EQ(development.options, (std::vector<std::string>{"--app-url", "http://localhost:5173", "--app-url"}));
  EXPECT_EQ(development.links, std::vector<std::string>{"pelmo://open?sale=42"});
  auto shipped = host::splitCommandLine(arguments, config::optionsWithValues(false));
  EXPECT_EQ(shipped.options, (std::vector<std::string>{"--app-url", "--app-url"}));
  EXPECT_EQ(shipped.links, (std::vector<std::string>{"http://localhost:5173", "pelmo://open?sale=42"}));
  EXPECT_EQ(process_service::relaunchArguments({"/opt/pelmo/pelmo-desktop", "--app-url", "http://localhost:5173",
                                                "pelmo://x"},
                                               config::optionsWithValues(true)),
            (std::vector<std::string>{"--app-url", "http://localhost:5173"}));
}

TEST(CommandLine, ARestartPassesTheOptionsButNotTheLinks) {
  // Takes the full argument list with the program's path first, unlike splitCommandLine above, and
  // leaves that path out. Of the rest only `--scenario=restart` survives: passing the link on
  // would open it a second time, and `two words` is no option either.
  EXPECT_EQ(process_service::relaunchArguments({"/opt/pelmo/pelmo-desktop", "--scenario=restart", "pelmo://open?sale=42",
                                                "two words"}),
            std::vector<std::string>{"--scenario=restart"});
  EXPECT_TRUE(process_service::relaunchArguments({"/opt/pelmo/pelmo-desktop"}).empty());
  // A list without even the program's name is accepted and gives no arguments.
  EXPECT_TRUE(process_service::relaunchArguments({}).empty());
}

}  // namespace
}  // namespace pelmo
