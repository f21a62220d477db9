// The shop's settings file as text: what each member sets, and the exact text of each fault.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pelmo/config/managed_settings.h>

namespace pelmo::config {
namespace {

struct Read {
  DeploymentSettings values;
  std::vector<std::string> sources;
  std::vector<std::string> errors;
};

Read readText(const std::string& text, DeploymentSettings start = {}) {
  Read read{std::move(start), {}, {}};
  for (const auto& error : readSettingsText(text, "s.json", read.values, read.sources)) read.errors.push_back(error.text());
  return read;
}

TEST(ManagedSettingsText, EveryMemberSetsItsValue) {
  const Read read = readText(R"({
  "till": { "enabled": true, "exit_keys": "<Control><Alt>End" },
  "printing": { "silent": true, "receipt_printer": "TM-T20", "page_printer": "cocina", "paper_width_mm": 58 },
  "cash_drawer": { "printer": "cajon", "pin": 5, "pulse_on_ms": 2, "pulse_off_ms": 510 },
  "updates": { "automatic": true },
  "support_log": { "enabled": true },
  "autostart": { "enabled": true },
  "grants": {
    "allow": [
      { "command": "print_receipt", "context": { "remote": "https://app.pelmo.app/*" }, "windows": ["main"] },
      { "command": "print_receipt", "context": "local", "windows": ["main"], "webviews": ["caja-*"] }
    ],
    "deny": [ { "command": "plugin:dialog|open", "context": "local" } ]
  }
})");
  ASSERT_TRUE(read.errors.empty()) << read.errors.front();
  DeploymentSettings expected;
  expected.till = {true, "<Control><Alt>End"};
  expected.printing = {true, "TM-T20", "cocina", 58};
  expected.cashDrawer = {"cajon", 5, 2, 510};
  expected.updates.automatic = true;
  expected.supportLog.enabled = true;
  expected.autostart.enabled = true;
  expected.grants.allow = {{"print_receipt", "https://app.pelmo.app/*", {"main"}, {}},
                           {"print_receipt", std::nullopt, {"main"}, {"caja-*"}}};
  expected.grants.deny = {{"plugin:dialog|open", std::nullopt, {}, {}}};
  EXPECT_EQ(read.values, expected);
  EXPECT_EQ(read.sources, std::vector<std::string>(settingMembers().size(), "s.json"));
}

TEST(ManagedSettingsText, AFileSetsOnlyTheMembersItNames) {
  DeploymentSettings start;
  start.printing = {true, "caja", "cocina", 80};
  start.till.enabled = true;
  const Read read = readText(R"({ "printing": { "receipt_printer": "", "paper_width_mm": 58 }, "till": {} })", start);
  ASSERT_TRUE(read.errors.empty()) << read.errors.front();
  EXPECT_EQ(read.values.printing, (PrintingSettings{true, "", "cocina", 58})) << "empty: the default printer";
  EXPECT_TRUE(read.values.till.enabled);
  std::vector<std::string> set;
  for (std::size_t i = 0; i < read.sources.size(); ++i) {
    if (!read.sources[i].empty()) set.push_back(settingMembers()[i].path());
  }
  EXPECT_EQ(set, (std::vector<std::string>{"printing.receipt_printer", "printing.paper_width_mm"}));
  EXPECT_TRUE(readText("{}").errors.empty());
}

TEST(ManagedSettingsText, EachFaultNamesFileLineColumnAndMember) {
  struct Case {
    const char* text;
    std::vector<std::string> errors;
  };
  const Case cases[] = {
      {"[]", {"s.json:1:1: must be an object of sections, not an array"}},
      {"", {"s.json:1:1: not valid JSON: the document is empty"}},
      {"{\n  \"till\": { \"enabled\": true,, }\n}", {"s.json:2:29: till: not valid JSON: missing a name for object member"}},
      {R"({"till": {"enabled": true, "enabled": false}})",
       {"s.json:1:28: till.enabled: the member is named twice (also at line 1, column 11)"}},
      {R"({"colours": {}})",
       {"s.json:1:2: colours: unknown section (the sections are till, printing, cash_drawer, updates, support_log, "
        "autostart and grants)"}},
      {R"({"till": true})", {"s.json:1:10: till: must be an object, not true"}},
      {R"({"printing": {"papr_width_mm": 58}})",
       {"s.json:1:15: printing.papr_width_mm: unknown member (the members of \"printing\" are silent, receipt_printer, "
        "page_printer and paper_width_mm)"}},
      {R"({"printing": {"silent": "yes"}})", {"s.json:1:25: printing.silent: must be true or false, not \"yes\""}},
      {R"({"printing": {"paper_width_mm": 57}})", {"s.json:1:33: printing.paper_width_mm: must be 80 or 58, not 57"}},
      {R"({"printing": {"paper_width_mm": 58.0}})", {"s.json:1:33: printing.paper_width_mm: must be 80 or 58, not 58"}},
      {R"({"printing": {"paper_width_mm": "58"}})", {"s.json:1:33: printing.paper_width_mm: must be 80 or 58, not \"58\""}},
      {R"({"printing": {"receipt_printer": 5}})", {"s.json:1:34: printing.receipt_printer: must be a string, not 5"}},
      {R"({"printing": {"page_printer": "TM T20"}})",
       {"s.json:1:31: printing.page_printer: must be a CUPS queue name (letters, digits, _ . @ + -, at most 127), not "
        "\"TM T20\""}},
      {R"({"cash_drawer": {"pin": 3, "pulse_on_ms": 1, "pulse_off_ms": 600, "printer": "caj on"}})",
       {"s.json:1:25: cash_drawer.pin: must be 2 or 5, not 3",
        "s.json:1:43: cash_drawer.pulse_on_ms: must be a whole number from 2 to 510, not 1",
        "s.json:1:62: cash_drawer.pulse_off_ms: must be a whole number from 2 to 510, not 600",
        "s.json:1:78: cash_drawer.printer: must be a CUPS queue name (letters, digits, _ . @ + -, at most 127), not "
        "\"caj on\""}},
      {R"({"till": {"exit_keys": "End"}})",
       {"s.json:1:24: till.exit_keys: \"End\" has no modifier: a key alone would end the program as it is typed"}},
      {R"({"till": {"exit_keys": "<Ctrll>End"}})",
       {"s.json:1:24: till.exit_keys: \"<Ctrll>End\" names no modifier GTK knows: <Ctrll> (use <Control>, <Alt>, "
        "<Shift>, <Super>)"}},
      {R"({"till": {"exit_keys": "<Control><Alt>Ennd"}})",
       {"s.json:1:24: till.exit_keys: \"<Control><Alt>Ennd\" names no key: there is no key \"Ennd\" (keys are named as "
        "in End, F12, q)"}},
      {R"({"till": {"exit_keys": "<Control"}})",
       {"s.json:1:24: till.exit_keys: \"<Control\" has a modifier without its closing \">\""}},
      {R"({"till": {"exit_keys": "<Control><Alt>"}})",
       {"s.json:1:24: till.exit_keys: \"<Control><Alt>\" names no key after its modifiers"}},
      // What is the build's alone.
      {R"({"app_origin": "https://app.example"})",
       {"s.json:1:2: app_origin: the web application's origin is fixed when Pelmo is built and cannot be set in this file"}},
      {R"({"public_website": "x", "product_domain": "x", "development": true})",
       {"s.json:1:2: public_website: the public website is fixed when Pelmo is built and cannot be set in this file",
        "s.json:1:25: product_domain: the product domain is fixed when Pelmo is built and cannot be set in this file",
        "s.json:1:48: development: the development build switch is fixed when Pelmo is built and cannot be set in this file"}},
      {R"({"updates": {"automatic": true, "pubkey": "RWQ", "host": "updates.example"}})",
       {"s.json:1:33: updates.pubkey: the update key is fixed when Pelmo is built and cannot be set in this file",
        "s.json:1:50: updates.host: the update host is fixed when Pelmo is built and cannot be set in this file"}},
      // Grants, by the rules of the build's declaration.
      {R"({"grants": {"allow": {}}})", {"s.json:1:22: grants.allow: must be a list of grants, not an object"}},
      {R"({"grants": {"allow": ["print_receipt"]}})",
       {"s.json:1:23: grants.allow[0]: must be a grant (an object), not \"print_receipt\""}},
      {R"({"grants": {"allow": [{"context": "local", "windows": ["main"]}]}})", {"s.json:1:23: grants.allow[0]: has no command"}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "windows": ["main"]}]}})",
       {"s.json:1:23: grants.allow[0]: has no context (\"local\" or {\"remote\": pattern})"}},
      {R"({"grants": {"allow": [{"command": 5, "context": "local", "windows": ["main"]}]}})",
       {"s.json:1:35: grants.allow[0].command: must be a string, not 5"}},
      {R"({"grants": {"allow": [{"command": "", "context": "local", "windows": ["main"]}]}})",
       {"s.json:1:35: grants.allow[0].command: is empty"}},
      {R"({"grants": {"allow": [{"command": "print_reciept", "context": "local", "windows": ["main"]}]}})",
       {"s.json:1:35: grants.allow[0].command: no service implements the command \"print_reciept\""}},
      {R"({"grants": {"deny": [{"command": "plugin:window|title", "context": "local"}]}})",
       {"s.json:1:34: grants.deny[0].command: no service implements the command \"plugin:window|title\""}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": "remote", "windows": ["main"]}]}})",
       {"s.json:1:63: grants.allow[0].context: must be \"local\" or {\"remote\": pattern}, not \"remote\""}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": {"remote": 5}, "windows": ["main"]}]}})",
       {"s.json:1:74: grants.allow[0].context.remote: must be a URL pattern string, not 5"}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": {"remote": "https://[x"}, "windows": ["main"]}]}})",
       {"s.json:1:74: grants.allow[0].context.remote: is not a URL pattern: invalid hostname pattern \"[x\": invalid "
        "hostname \"[x\": not an IPv6 address"}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": "local", "windows": "main"}]}})",
       {"s.json:1:83: grants.allow[0].windows: must be a list of label patterns, not \"main\""}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": "local", "webviews": [""]}]}})",
       {"s.json:1:85: grants.allow[0].webviews[0]: is empty"}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": "local"}]}})",
       {"s.json:1:23: grants.allow[0]: covers no window and no web view"}},
      {R"({"grants": {"allow": [{"command": "print_receipt", "context": "local", "windws": ["main"]}]}})",
       {"s.json:1:23: grants.allow[0]: covers no window and no web view",
        "s.json:1:72: grants.allow[0].windws: unknown member (a grant has command, context, windows and webviews)"}},
      // Every fault of a file, in the order of the text.
      {"{\"printing\": {\"paper_width_mm\": 57},\n \"till\": {\"enabled\": 1}, \"colours\": 2}",
       {"s.json:1:33: printing.paper_width_mm: must be 80 or 58, not 57",
        "s.json:2:22: till.enabled: must be true or false, not 1",
        "s.json:2:26: colours: unknown section (the sections are till, printing, cash_drawer, updates, support_log, "
        "autostart and grants)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(readText(c.text).errors, c.errors) << c.text;
}

TEST(ManagedSettingsText, ADenialNeedsNoLabels) {
  const Read read = readText(R"({"grants": {"deny": [{"command": "plugin:dialog|open", "context": {"remote": "https://*/*"}}]}})");
  ASSERT_TRUE(read.errors.empty()) << read.errors.front();
  EXPECT_EQ(read.values.grants.deny.front().remote, "https://*/*");
}

// docs/deploying.md is the schema shops write from: every member, forbidden ones included.
TEST(ManagedSettingsText, TheDeploymentGuideNamesEveryMember) {
  std::ifstream in(PELMO_SOURCE_DIR "/docs/deploying.md", std::ios::binary);
  ASSERT_TRUE(in) << "no docs/deploying.md";
  const std::string guide((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& member : settingMembers()) {
    EXPECT_NE(guide.find("`" + member.path() + "`"), std::string::npos) << member.path();
    EXPECT_NE(guide.find("`" + std::string(member.buildVariable) + "`"), std::string::npos) << member.buildVariable;
  }
  for (const auto& member : forbiddenMembers()) {
    const std::string path = member.section.empty() ? std::string(member.name)
                                                    : std::string(member.section) + "." + std::string(member.name);
    EXPECT_NE(guide.find("`" + path + "`"), std::string::npos) << path;
  }
  // Its examples are good settings files.
  std::size_t examples = 0;
  for (std::size_t at = guide.find("```json\n"); at != std::string::npos; at = guide.find("```json\n", at)) {
    at += 8;
    const std::string example = guide.substr(at, guide.find("```", at) - at);
    const Read read = readText(example);
    EXPECT_TRUE(read.errors.empty()) << example << read.errors.front();
    ++examples;
  }
  EXPECT_EQ(examples, 3u);
}

}  // namespace
}  // namespace pelmo::config
