// The command reference: what it lists, and that docs/bridge.md carries it unchanged.

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/deployment_grants.h>
#include <pelmo/reference/command_reference.h>

namespace pelmo::reference {
namespace {

// The result points into the caller's vector and is good only while that vector lives unchanged;
// nullptr means that the identifier is not listed.
const PageCommand* find(const std::vector<PageCommand>& commands, std::string_view identifier) {
  for (const auto& command : commands) {
    if (command.identifier == identifier) return &command;
  }
  return nullptr;
}

TEST(CommandReference, ListsEveryGrantOnceAndMarksWhatNothingImplements) {
  const auto commands = pageCommands();
  std::set<std::string> listed;
  // insert reports false for an identifier already in the set, so a command listed twice fails
  // here by name.
  for (const auto& command : commands) EXPECT_TRUE(listed.insert(command.identifier).second) << command.identifier;
  std::size_t grants = 0;
  for (const auto& entry : config::shippedServiceCommands()) {
    for (std::string_view name : entry.commands) {
      ++grants;
      // Builds the name a page calls, such as `plugin:dialog|message`, from the service and the
      // command of the grant.
      const auto identifier = "plugin:" + std::string(entry.service) + "|" + std::string(name);
      const PageCommand* command = find(commands, identifier);
      ASSERT_NE(command, nullptr) << identifier;
      EXPECT_EQ(command->shipped, ShippedAccess::LocalPagesOfMain) << identifier;
    }
  }
  // A fixed total, so a grant added to or removed from the shipped set has to be acknowledged by
  // changing this number.
  EXPECT_EQ(grants, 119u);

  struct Case {
    const char* identifier;
    bool implemented;
    ShippedAccess shipped;
  };
  // Being implemented and being granted are independent, and the rows cover the mixes:
  // `plugin:notification|show` is granted without a handler, `plugin:shell|execute` has a handler
  // but no page may call it.
  const Case cases[] = {
      {"get_app_info", true, ShippedAccess::LocalPages},
      {"plugin:dialog|message", true, ShippedAccess::LocalPagesOfMain},
      {"plugin:event|listen", true, ShippedAccess::LocalPagesOfMain},
      {"plugin:notification|show", false, ShippedAccess::LocalPagesOfMain},
      {"plugin:window|title", false, ShippedAccess::LocalPagesOfMain},
      {"plugin:shell|execute", true, ShippedAccess::None},
      {"plugin:deep-link|register", true, ShippedAccess::None},
      {"plugin:webview|print", true, ShippedAccess::None},
  };
  for (const auto& c : cases) {
    const PageCommand* command = find(commands, c.identifier);
    ASSERT_NE(command, nullptr) << c.identifier;
    EXPECT_EQ(command->implemented, c.implemented) << c.identifier;
    EXPECT_EQ(command->shipped, c.shipped) << c.identifier;
    // Argument text is present exactly for implemented commands.
    EXPECT_EQ(command->arguments.empty(), !c.implemented) << c.identifier;
  }
  EXPECT_EQ(find(commands, "plugin:bridge|fetch_channel_data"), nullptr) << "the bridge's own fetch is no page's";
  EXPECT_EQ(commands.front().identifier, "get_app_info");
}

TEST(CommandReference, EscapesTheBarsOfItsTableCells) {
  // A bare bar would end the table cell, even inside backticks, so it is escaped in the command
  // and in the types. The second command has no implementation and therefore gets no row; it
  // appears in the sentence below the table, by its short name `c`.
  const std::string text = markdownReference({{"plugin:a|b", "a", true, "{ x: string | null }", "null", ShippedAccess::None},
                                              {"plugin:a|c", "a", false, "", "", ShippedAccess::LocalPagesOfMain}});
  EXPECT_EQ(text,
            "### a\n\n| Command | Arguments | Answer | Shipped permission set |\n|---|---|---|---|\n"
            "| `plugin:a\\|b` | `{ x: string \\| null }` | `null` | no page |\n\n"
            "Granted to local pages of `main`, implemented by nothing, so answered `Command <name> not found`: `c`.\n\n");
}

TEST(CommandReference, ReplacesOnlyTheTextBetweenItsMarkers) {
  const std::string document = "# Doc\n" + std::string(kBeginMarker) + "\nold\n" + std::string(kEndMarker) + "\nafter\n";
  // The markers stay in the result, so the same document can be updated again later. A document
  // without them is an error, not a place to append to.
  EXPECT_EQ(replaceReference(document, "new\n").value(),
            "# Doc\n" + std::string(kBeginMarker) + "\nnew\n" + std::string(kEndMarker) + "\nafter\n");
  EXPECT_FALSE(replaceReference("# Doc without markers\n", "new\n").ok());
}

TEST(CommandReference, DocsBridgeMdCarriesTheReferenceOfTheCommandTables) {
  std::ifstream in(PELMO_SOURCE_DIR "/docs/bridge.md", std::ios::binary);
  ASSERT_TRUE(in) << "no docs/bridge.md";
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The expected text is made from the document itself, so everything outside the markers matches
  // by construction and only an outdated reference can make the comparison fail.
  auto expected = replaceReference(document, markdownReference(pageCommands()));
  ASSERT_TRUE(expected.ok()) << expected.error();
  EXPECT_TRUE(document == *expected)
      << "docs/bridge.md's command reference is out of date; bring it up to date with "
         "build/default/src/reference/pelmo-command-reference --write docs/bridge.md";
}

// What the configure step checks the build's grants against and the program the shop's: the
// checked-in list, compiled in, is the command tables' implemented commands.
TEST(CommandReference, TheListOfImplementedCommandsIsTheCommandTables) {
  const auto commands = pageCommands();
  std::ifstream in(PELMO_SOURCE_DIR "/config/access/implemented-commands.txt", std::ios::binary);
  ASSERT_TRUE(in) << "no config/access/implemented-commands.txt";
  const std::string list((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(list == implementedCommandList(commands))
      << "config/access/implemented-commands.txt differs from the command tables; bring it up to date with "
         "build/default/src/reference/pelmo-command-reference --write-commands config/access/implemented-commands.txt";

  std::vector<std::string> implemented;
  for (const auto& command : commands) {
    if (command.implemented) implemented.push_back(command.identifier);
  }
  const auto& compiled = config::implementedCommands();
  EXPECT_EQ(std::vector<std::string>(compiled.begin(), compiled.end()), implemented);
  EXPECT_TRUE(config::isImplementedCommand("print_receipt"));
  EXPECT_FALSE(config::isImplementedCommand("plugin:window|title")) << "granted to local pages, implemented by nothing";
}

}  // namespace
}  // namespace pelmo::reference
