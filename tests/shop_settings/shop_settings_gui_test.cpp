// The shop's settings with the real program: a program built with its own defaults (silent
// printing to "caja-80" on an 80 mm roll, no till mode, the settings folder in the build tree,
// the web application on loopback) and settings files written there as root writes them. From
// a good file the web application's "print_receipt" prints a 58 mm receipt on "caja-58" in a
// locked till window; the same grant in a file that is not root's alone, behind a link, with a
// typo or beside a forbidden member is refused: the web application is refused the command, the
// window shows the notice "settings", and the fault goes to standard error and the support log.
// The program runs on an X server and a session bus of the suite's own: its till window covers
// the whole screen, which would hide the other GUI tests' windows from their engines.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/testhttp/server.h>
#include <pelmo/testing/poll.h>
#include <pelmo/testing/root_files.h>

#include "cups_scheduler.h"
#include "standin_process.h"

namespace pelmo::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::uint16_t kAppPort = PELMO_SETTINGS_APP_PORT;
constexpr uid_t kNobody = 65534;

// Prints a receipt as soon as it is shown and tells the server what the call answered.
constexpr const char* kWebApplication = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>venta</title>
<script>
(async () => {
  let outcome;
  try {
    await window.__PELMO__.invoke('print_receipt', { htmlContent: '<p>Recibo 5858</p>' });
    outcome = { ok: null };
  } catch (e) {
    outcome = { error: String(e) };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(outcome) });
})();
</script></head><body>venta</body></html>)";

// The shop's till: its roll, its printer, till mode and the web application's receipts.
const std::string kTillSettings = R"({
  "printing": { "receipt_printer": "caja-58", "paper_width_mm": 58 },
  "till": { "enabled": true },
  "grants": {
    "allow": [
      { "command": "print_receipt", "context": { "remote": "http://127.0.0.1:)" + std::to_string(kAppPort) + R"(/*" },
        "windows": ["main"] },
      { "command": "print_receipt", "context": "local", "windows": ["main"] },
      { "command": "get_app_info", "context": "local", "windows": ["main"] },
      { "command": "open_external_url", "context": "local", "windows": ["main"] }
    ]
  }
}
)";

// "<line>:<column>" of the first `needle` in `text`.
std::string placeOf(const std::string& text, const std::string& needle) {
  const std::size_t at = text.find(needle);
  const std::size_t lineStart = text.rfind('\n', at);
  const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
  return std::to_string(line) + ":" + std::to_string(at - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one run of the program showed and said.
struct ProgramRun {
  json page;                        // the PROBE line of the web application's page
  json outcome;                     // what "print_receipt" answered the page
  std::vector<std::string> errors;  // the program's own lines on standard error ("pelmo: ...")
  std::string log;                  // the support log
};

class ShopSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new update_e2e::StandinProcess("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
    const auto display = display_->nextLineStartingWith("", 30s);
    ASSERT_TRUE(display) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + *display).c_str(), 1);
    bus_ = new update_e2e::StandinProcess("dbus-daemon", {"--session", "--nofork", "--print-address"});
    const auto address = bus_->nextLineStartingWith("", 30s);
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    cups_ = new CupsScheduler();
    ASSERT_TRUE(cups_->running()) << cups_->error();
    for (const char* queue : {"caja-80", "caja-58"}) ASSERT_TRUE(cups_->addQueue(queue)) << cups_->error();
  }
  static void TearDownTestSuite() {
    delete cups_;
    // Ended as asked, so the X server removes its lock file and socket.
    for (auto* process : {bus_, display_}) {
      if (process == nullptr) continue;
      ::kill(process->pid(), SIGTERM);
      (void)process->waitForExit(10s);
    }
    delete bus_;
    delete display_;
    cups_ = nullptr;
    bus_ = display_ = nullptr;
  }

  void SetUp() override {
    if (!files.usable()) GTEST_SKIP() << files.whyNot();
    files.remove("etc");
    server.route("/", testhttp::Response::text(200, kWebApplication, "text/html; charset=utf-8"));
    server.route("/report", testhttp::Response::text(200, "ok"));
  }

  std::string at(std::string_view relative) const { return (files / relative).string(); }

  ProgramRun run() {
    const std::filesystem::path state = files / ("state-" + std::to_string(runs_++));
    std::filesystem::create_directories(state);
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    server.clearRequests();
    ProgramRun seen;
    {
      update_e2e::StandinProcess program(PELMO_SETTINGS_PROGRAM, {}, update_e2e::StandinProcess::Stream::Errors);
      const std::string origin = "http://127.0.0.1:" + std::to_string(kAppPort) + "/";
      while (auto line = program.nextLineStartingWith("", 60s)) {
        // The engine's and the libraries' warnings (a busy machine's a11y bus) are not the program's.
        if (line->starts_with("pelmo: ")) seen.errors.push_back(*line);
        if (!line->starts_with("PROBE ")) continue;
        json probe = json::parse(line->substr(6));
        if (probe["uri"].get<std::string>().starts_with(origin)) {
          seen.page = std::move(probe);
          break;
        }
      }
      EXPECT_FALSE(seen.page.is_null()) << "the web application's page did not load";
      const bool reported = pollUntil(
          [&] {
            for (const auto& request : server.requests()) {
              if (request.path == "/report") return true;
            }
            return false;
          },
          60s);
      EXPECT_TRUE(reported) << "the page did not report";
      for (const auto& request : server.requests()) {
        if (request.path == "/report") seen.outcome = json::parse(request.body);
      }
    }
    seen.log = readFile(state / "pelmo/support.log");
    return seen;
  }

  // The refused case's signs: the web application refused, the notice, the error on standard
  // error and in the log, and the build's values (no till mode).
  void expectRefused(const ProgramRun& seen, const std::string& error) {
    EXPECT_EQ(seen.outcome, json({{"error", "Command print_receipt not allowed by ACL"}}));
    EXPECT_EQ(seen.page["notices"],
              json({{"settings", "No se aplicaron los ajustes de la tienda; Pelmo funciona con sus valores de fábrica. "
                                 "Motivo: " + error}}));
    EXPECT_EQ(seen.errors,
              std::vector<std::string>{
                  "pelmo: the shop's settings were not applied (Pelmo runs on its built-in values): " + error});
    EXPECT_NE(seen.log.find(" warning the shop's settings were not applied: " + error + "\n"), std::string::npos)
        << seen.log;
    EXPECT_FALSE(seen.page["till"].get<bool>());
    EXPECT_TRUE(seen.page["decorated"].get<bool>());
  }

  static update_e2e::StandinProcess* display_;
  static update_e2e::StandinProcess* bus_;
  static CupsScheduler* cups_;
  RootFiles files{"shop-settings-program", false};
  testhttp::Server server{std::nullopt, kAppPort};
  int runs_ = 0;
};
update_e2e::StandinProcess* ShopSettings::display_ = nullptr;
update_e2e::StandinProcess* ShopSettings::bus_ = nullptr;
CupsScheduler* ShopSettings::cups_ = nullptr;

TEST_F(ShopSettings, AGoodFileSetsTheRollThePrinterTillModeAndTheWebApplicationsGrant) {
  files.write("etc/pelmo/settings.json", kTillSettings);
  const ProgramRun seen = run();
  EXPECT_EQ(seen.outcome, json({{"ok", nullptr}}));
  EXPECT_EQ(seen.page["notices"], json::object());
  EXPECT_TRUE(seen.errors.empty()) << seen.errors.front();
  EXPECT_TRUE(seen.page["till"].get<bool>());
  EXPECT_FALSE(seen.page["decorated"].get<bool>()) << "the locked till window has no decorations";
  EXPECT_NE(seen.log.find(" info the shop's settings: " + at("etc/pelmo/settings.json") + "\n"), std::string::npos)
      << seen.log;

  ASSERT_TRUE(cups_->waitForCompletedJobs("caja-58", 1));
  EXPECT_EQ(cups_->jobCount("caja-80"), 0u) << "the build's printer";
  EXPECT_NE(pdfText(cups_->output("caja-58")).find("Recibo 5858"), std::string::npos)
      << pdfText(cups_->output("caja-58"));
  EXPECT_NEAR(pdfPageSize(cups_->output("caja-58")).first, 58 / 25.4 * 72, 0.5);
}

TEST_F(ShopSettings, TheSameGrantInAFileNotRootsAloneIsRefused) {
  const std::string file = at("etc/pelmo/settings.d/10-caja.json");
  files.write("elsewhere/caja.json", kTillSettings);
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  const Case cases[] = {
      {"group-writable", [&] { files.chmod("etc/pelmo/settings.d/10-caja.json", 0664); },
       file + ": refused: writable by its group (mode 0664)"},
      {"owned by another user", [&] { files.chown("etc/pelmo/settings.d/10-caja.json", kNobody); },
       file + ": refused: owned by user 65534, not root"},
      {"a symbolic link", [&] { files.symlink("etc/pelmo/settings.d/10-caja.json", files / "elsewhere/caja.json"); },
       file + ": refused: a symbolic link, not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    files.write("etc/pelmo/settings.d/10-caja.json", kTillSettings);
    c.make();
    expectRefused(run(), c.error);
  }
}

TEST_F(ShopSettings, ATypoOrAForbiddenMemberRefusesTheFile) {
  const std::string file = at("etc/pelmo/settings.json");
  std::string typo = kTillSettings;
  typo.replace(typo.find("print_receipt"), 13, "print_reciept");
  files.write("etc/pelmo/settings.json", typo);
  expectRefused(run(), file + ":" + placeOf(typo, "\"print_reciept\"") +
                           ": grants.allow[0].command: no service implements the command \"print_reciept\"");

  std::string key = kTillSettings;
  key.insert(key.find("\"till\""), "\"updates\": { \"pubkey\": \"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\" },\n  ");
  files.write("etc/pelmo/settings.json", key);
  expectRefused(run(), file + ":" + placeOf(key, "\"pubkey\"") +
                           ": updates.pubkey: the update key is fixed when Pelmo is built and cannot be set in this file");
}

}  // namespace
}  // namespace pelmo::testing
