// pelmo-settings as a shop's IT runs it: check over good and bad files with the errors' exact
// texts, show naming where each value comes from, and apply writing and removing the
// autostart entry and the polkit rule in a throwaway root (the rule then run by a JavaScript
// engine as polkit runs it).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <pelmo/config/managed_settings.h>
#include <pelmo/process/run.h>
#include <pelmo/testing/root_files.h>

namespace pelmo::config {
namespace {

process::RunResult settingsTool(const std::vector<std::string>& arguments) {
  process::RunOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  auto ran = process::runToEnd(PELMO_SETTINGS_TOOL, arguments, options);
  if (!ran) throw std::runtime_error(ran.error());
  return *ran;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SettingsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!files.usable()) GTEST_SKIP() << files.whyNot();
  }
  std::string at(std::string_view relative) const { return (files / relative).string(); }

  testing::RootFiles files{"settings-tool"};
};

TEST_F(SettingsTool, CheckPrintsEachFaultAndFailsOnAny) {
  files.write("check/caja.json", R"({"till": {"enabled": true, "exit_keys": "<Control><Alt>End"}})");
  files.write("check/oficina.json", R"({"till": {"enabled": false}, "autostart": {"enabled": false}})");
  files.write("check/typo.json", "{\n  \"printing\": {\"paper_widht_mm\": 58}\n}\n");
  files.write("check/key.json", R"({"updates": {"pubkey": "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3"}})");
  files.write("check/broken.json", R"({"printing": {"silent": true})");
  files.write("check/shared.json", "{}");
  files.chmod("check/shared.json", 0664);
  files.symlink("check/linked.json", files / "check/caja.json");

  struct Case {
    std::vector<std::string> files;
    int status;
    std::string output;
    std::string errors;
  };
  const Case cases[] = {
      {{"caja.json", "oficina.json"}, 0, at("check/caja.json") + ": good\n" + at("check/oficina.json") + ": good\n", ""},
      {{"typo.json"},
       1,
       "",
       at("check/typo.json") + ":2:16: printing.paper_widht_mm: unknown member (the members of \"printing\" are silent, "
                               "receipt_printer, page_printer and paper_width_mm)\n"},
      {{"key.json"},
       1,
       "",
       at("check/key.json") + ":1:14: updates.pubkey: the update key is fixed when Pelmo is built and cannot be set in "
                              "this file\n"},
      {{"broken.json"},
       1,
       "",
       at("check/broken.json") + ":1:30: not valid JSON: missing a comma or '}' after an object member\n"},
      {{"shared.json", "linked.json", "caja.json", "missing.json"},
       1,
       at("check/caja.json") + ": good\n",
       at("check/shared.json") + ": refused: writable by its group (mode 0664)\n" + at("check/linked.json") +
           ": refused: a symbolic link, not a regular file\n" + at("check/missing.json") + ": no such file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"check"};
    for (const auto& file : c.files) arguments.push_back(at("check/" + file));
    const auto ran = settingsTool(arguments);
    EXPECT_EQ(ran.status, c.status) << c.files.front();
    EXPECT_EQ(ran.output, c.output) << c.files.front();
    EXPECT_EQ(ran.errors, c.errors) << c.files.front();
  }

  // Without files: the installed ones, here those of a root prefix.
  files.write("root/etc/.keep", "");
  EXPECT_EQ(settingsTool({"check", "--root", at("root")}).output, "no settings files in " + at("root/etc/pelmo") + "\n");
  files.write("root/etc/pelmo/settings.json", R"({"printing": {"paper_width_mm": 58}})");
  const auto installed = settingsTool({"check", "--root", at("root")});
  EXPECT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(installed.output, at("root/etc/pelmo/settings.json") + ": good\n");
  EXPECT_EQ(settingsTool({"frob"}).status, 2);
  EXPECT_EQ(settingsTool({"show", "extra.json"}).status, 2);
}

TEST_F(SettingsTool, ShowNamesWhereEachValueComesFrom) {
  files.write("root/etc/pelmo/settings.json", R"({"printing": {"silent": true, "paper_width_mm": 58}})");
  files.write("root/etc/pelmo/settings.d/10-caja.json",
              R"({"printing": {"receipt_printer": "TM-T20"}, "grants": {"allow": [
  {"command": "print_receipt", "context": {"remote": "https://app.pelmo.app/*"}, "windows": ["main"]}]}})");
  const auto ran = settingsTool({"show", "--root", at("root")});
  EXPECT_EQ(ran.status, 0) << ran.errors;
  const std::string main = at("root/etc/pelmo/settings.json");
  const std::string caja = at("root/etc/pelmo/settings.d/10-caja.json");
  EXPECT_EQ(ran.output,
            "till.enabled = false  (built in)\n"
            "till.exit_keys = \"\"  (built in)\n"
            "printing.silent = true  (" + main + ")\n"
            "printing.receipt_printer = \"TM-T20\"  (" + caja + ")\n"
            "printing.page_printer = \"\"  (built in)\n"
            "printing.paper_width_mm = 58  (" + main + ")\n"
            "cash_drawer.printer = \"\"  (built in)\n"
            "cash_drawer.pin = 2  (built in)\n"
            "cash_drawer.pulse_on_ms = 100  (built in)\n"
            "cash_drawer.pulse_off_ms = 500  (built in)\n"
            "updates.automatic = false  (built in)\n"
            "support_log.enabled = false  (built in)\n"
            "autostart.enabled = false  (built in)\n"
            "grants.allow = [{\"command\":\"print_receipt\",\"context\":{\"remote\":\"https://app.pelmo.app/*\"},"
            "\"windows\":[\"main\"]}]  (" + caja + ")\n"
            "grants.deny = []  (built in)\n");

  files.chmod("root/etc/pelmo/settings.d/10-caja.json", 0646);
  const auto refused = settingsTool({"show", "--root", at("root")});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.errors, "the shop's settings are refused; Pelmo runs on its built-in values:\n" + caja +
                                ": refused: writable by others (mode 0646)\n");
  EXPECT_NE(refused.output.find("printing.paper_width_mm = 80  (built in)\n"), std::string::npos) << refused.output;
}

TEST_F(SettingsTool, ApplyWritesAndRemovesTheAutostartEntryAndThePolkitRule) {
  const std::string entry = at("root/etc/xdg/autostart/com.pelmo.app.desktop");
  const std::string rule = at("root/etc/polkit-1/rules.d/70-com.pelmo.app.install-update.rules");
  files.write("root/etc/pelmo/settings.json", R"({"autostart": {"enabled": true}, "updates": {"automatic": true}})");

  auto ran = settingsTool({"apply", "--root", at("root")});
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(ran.output, "wrote " + entry + "\nwrote " + rule + "\n");
  const std::string desktop = readFile(entry);
  // The entry names the program beside pelmo-settings, as the system sees it.
  EXPECT_NE(desktop.find("\nExec=" PELMO_BINARY_DIR "/src/pelmo-desktop\n"), std::string::npos) << desktop;
  EXPECT_EQ(desktop.find('@'), std::string::npos) << desktop;
  EXPECT_EQ(std::filesystem::status(rule).permissions(), std::filesystem::perms(0644));

  // What polkit would decide with the rule: yes for the active local user and this action only.
  const std::string script =
      "const fs = require('fs'); let rule; const polkit = { Result: { YES: 'yes' }, addRule: (f) => { rule = f; } };"
      "eval(fs.readFileSync(process.argv[1], 'utf8'));"
      "const act = { id: 'com.pelmo.app.install-update' };"
      "console.log(JSON.stringify([rule(act, { local: true, active: true }), rule(act, { local: true, active: false }),"
      " rule(act, { local: false, active: true }), rule({ id: 'org.freedesktop.login1.reboot' }, { local: true, active: true })]));";
  process::RunOptions node;
  node.captureOutput = true;
  node.captureErrors = true;
  auto decided = process::runToEnd("node", {"-e", script, rule}, node);
  ASSERT_TRUE(decided) << decided.error();
  EXPECT_EQ(decided->output, "[\"yes\",null,null,null]\n") << decided->errors;

  ran = settingsTool({"apply", "--root", at("root")});
  EXPECT_EQ(ran.output, entry + " is in place\n" + rule + " is in place\n");

  files.write("root/etc/pelmo/settings.d/10-oficina.json", R"({"updates": {"automatic": false}})");
  ran = settingsTool({"apply", "--root", at("root")});
  EXPECT_EQ(ran.status, 0) << ran.errors;
  EXPECT_EQ(ran.output, entry + " is in place\nremoved " + rule + "\n");
  EXPECT_FALSE(std::filesystem::exists(rule));

  // Refused settings: the outside is made to match the build's values, and apply fails.
  files.write("root/etc/pelmo/settings.d/10-oficina.json", R"({"updates": {"automatik": false}})");
  ran = settingsTool({"apply", "--root", at("root")});
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.output, "removed " + entry + "\n");
  EXPECT_EQ(ran.errors.substr(0, ran.errors.find('\n')), "the shop's settings are refused; applying Pelmo's built-in values:");
  EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace pelmo::config
