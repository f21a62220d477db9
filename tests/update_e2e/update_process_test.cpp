// The update and the process commands end to end, as processes: a stand-in program started
// from a bundle in a temporary directory updates itself from a local server with a package
// signed by a key made for the test, restarts into the new version, and exits and restarts
// through the host's exit path.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <pelmo/archive/extract.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/update/installer.h>

#include "standin_process.h"
#include "update_fixture.h"

namespace pelmo::update_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kExecutableName = "pelmo-desktop";

// Start-up of a stand-in (GTK, the web process, the first page) on a loaded 2-core machine.
constexpr auto kReportWait = 60s;
constexpr auto kExitWait = 30s;

class StandinRun : public ::testing::Test {
 protected:
  void SetUp() override { root_ = makeTempDirectory("pelmo-e2e-"); }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A bundle directory holding the stand-in as the program, its version and, with `marker`,
  // the bundle marker the installer asks for.
  fs::path makeBundle(const fs::path& bundle, const std::string& version, bool marker = true) {
    fs::create_directories(bundle);
    fs::copy_file(PELMO_UPDATE_STANDIN, bundle / kExecutableName, fs::copy_options::overwrite_existing);
    fs::permissions(bundle / kExecutableName, fs::perms(0755));
    writeFile(bundle / "version.txt", version + "\n");
    if (marker) writeFile(bundle / std::string(update::kBundleMarker), version + "\n");
    return bundle;
  }

  std::vector<std::string> entriesOf(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // One application name for the old and the new instance, as the program has: the new one
  // must be able to take it on the session bus.
  static std::string fixedIdentifier() { return "com.pelmo.app.standin.fixed.p" + std::to_string(getpid()); }

  // The update endpoint offering 1.1.0 with `package` signed by `key`, and the package itself
  // (sent in `chunks` pieces when given).
  static void serveUpdate(testhttp::Server& server, const TestKey& key, const std::vector<std::uint8_t>& package,
                          int chunks = 0) {
    server.route("/update/linux/x86_64/1.0.0",
                 testhttp::Response::text(200, flatManifest("1.1.0", server.baseUrl() + "/pelmo.tar.gz", key.sign(package)),
                                          "application/json"));
    testhttp::Response download;
    download.body.assign(package.begin(), package.end());
    if (chunks > 0) {
      download.headers = {{"Content-Type", "application/octet-stream"}};
      download.chunks = chunks;
    }
    server.route("/pelmo.tar.gz", download);
  }

  fs::path root_;
};

TEST_F(StandinRun, UpdateInstallsTheSignedPackageAndRestartsIntoIt) {
  const fs::path bundle = makeBundle(root_ / "Pelmo", "1.0.0");
  const fs::path staging = makeTempDirectory("pelmo-e2e-package-");
  const fs::path newTree = makeBundle(staging / "Pelmo.app", "1.1.0");
  writeFile(newTree / "notes.txt", "1.1.0\n");
  auto packed = archive::packBundle(newTree);
  fs::remove_all(staging);
  ASSERT_TRUE(packed.ok()) << packed.error();
  const std::vector<std::uint8_t>& package = packed.value();

  TestKey key;
  testhttp::Server server;
  serveUpdate(server, key, package, 6);

  const std::vector<std::string> arguments = {
      "--scenario=update", "--identifier=" + fixedIdentifier(),
      "--endpoint=" + server.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}", "--pubkey=" + key.pubkey()};
  StandinProcess standin(bundle / kExecutableName, arguments);

  auto installed = standin.nextReport(kReportWait);
  ASSERT_TRUE(installed) << "no report from the 1.0.0 stand-in";
  ASSERT_EQ((*installed)["what"], "installed") << installed->dump();
  EXPECT_EQ((*installed)["version"], "1.0.0");
  EXPECT_EQ((*installed)["pid"], standin.pid());
  EXPECT_EQ((*installed)["check"]["ok"]["currentVersion"], "1.0.0");
  EXPECT_EQ((*installed)["check"]["ok"]["version"], "1.1.0");

  EXPECT_EQ((*installed)["downloadAndInstall"], json({{"ok", nullptr}}));
  const json& messages = (*installed)["messages"];
  ASSERT_GE(messages.size(), 3u) << messages.dump();
  EXPECT_EQ(messages.front()["message"], json({{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(messages.back()["message"], json({{"event", "Finished"}}));
  std::uint64_t received = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["index"], i);
    if (messages[i]["message"]["event"] == "Progress") received += messages[i]["message"]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, package.size());

  ASSERT_TRUE((*installed)["download"].contains("ok")) << installed->dump();
  const auto bytesRid = (*installed)["download"]["ok"].get<std::uint32_t>();
  EXPECT_EQ((*installed)["install"], json({{"ok", nullptr}}));
  EXPECT_EQ((*installed)["again"], json({{"err", "The resource id " + std::to_string(bytesRid) + " is invalid."}}));

  // The restart: the old process ends with 0 and the new bundle's program reports 1.1.0.
  EXPECT_EQ(standin.waitForExit(kExitWait), 0);
  auto restarted = standin.nextReport(kReportWait);
  ASSERT_TRUE(restarted) << "the restarted stand-in did not report";
  EXPECT_EQ((*restarted)["what"], "running");
  EXPECT_EQ((*restarted)["version"], "1.1.0");
  EXPECT_NE((*restarted)["pid"], standin.pid());
  EXPECT_EQ((*restarted)["executable"], (bundle / kExecutableName).string());
  EXPECT_EQ((*restarted)["arguments"], json(arguments));
  EXPECT_TRUE(standin.waitForEndOfOutput(kExitWait));

  // The bundle is the new one in place, and nothing of the installation is left beside it.
  EXPECT_EQ(readFile(bundle / "version.txt"), "1.1.0\n");
  EXPECT_EQ(readFile(bundle / "notes.txt"), "1.1.0\n");
  EXPECT_TRUE(fs::exists(bundle / std::string(update::kBundleMarker)));
  EXPECT_EQ(entriesOf(root_), std::vector<std::string>{"Pelmo"});
}

// The shipped empty key refuses every package after the whole download; the bundle stays.
TEST_F(StandinRun, ShippedEmptyKeyInstallsNothing) {
  const fs::path bundle = makeBundle(root_ / "Pelmo", "1.0.0");
  TestKey key;
  const std::vector<std::uint8_t> package(20000, 0x5a);
  testhttp::Server server;
  serveUpdate(server, key, package);

  StandinProcess standin(bundle / kExecutableName,
                         {"--scenario=shipped-key",
                          "--endpoint=" + server.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}", "--pubkey="});
  auto refused = standin.nextReport(kReportWait);
  ASSERT_TRUE(refused);
  ASSERT_EQ((*refused)["what"], "refused") << refused->dump();
  EXPECT_EQ((*refused)["call"], json({{"err", "Invalid encoding in minisign data"}}));
  ASSERT_FALSE((*refused)["messages"].empty());
  EXPECT_EQ((*refused)["messages"].back()["message"], json({{"event", "Finished"}}));
  EXPECT_EQ(standin.waitForExit(kExitWait), 0);
  EXPECT_TRUE(standin.waitForEndOfOutput(kExitWait));

  EXPECT_EQ(readFile(bundle / "version.txt"), "1.0.0\n");
  EXPECT_EQ(fs::file_size(bundle / kExecutableName), fs::file_size(PELMO_UPDATE_STANDIN));
  EXPECT_EQ(entriesOf(bundle), (std::vector<std::string>{std::string(update::kBundleMarker), kExecutableName, "runs.txt",
                                                         "version.txt"}));
  EXPECT_EQ(entriesOf(root_), std::vector<std::string>{"Pelmo"});
}

TEST_F(StandinRun, ExitEndsTheProcessWithItsCode) {
  const fs::path bundle = makeBundle(root_ / "Pelmo", "1.0.0");
  StandinProcess standin(bundle / kExecutableName, {"--scenario=exit", "--exit-code=3"});
  auto running = standin.nextReport(kReportWait);
  ASSERT_TRUE(running);
  EXPECT_EQ((*running)["what"], "running");
  EXPECT_EQ(standin.waitForExit(kExitWait), 3);
  EXPECT_TRUE(standin.waitForEndOfOutput(kExitWait));
}

// Outside an application bundle's Contents/MacOS the restart starts the same path again, with
// the program's own options but not the link it was started with, which is not delivered again.
TEST_F(StandinRun, RestartStartsTheSameExecutableWithItsOptionsButNotItsLinks) {
  const fs::path directory = makeBundle(root_ / "bin", "1.0.0", false);
  const std::vector<std::string> options = {"--scenario=restart", "--identifier=" + fixedIdentifier()};
  std::vector<std::string> arguments = options;
  arguments.insert(arguments.end(), {"pelmo://open?sale=42", "two words", ""});
  StandinProcess standin(directory / kExecutableName, arguments);

  auto first = standin.nextReport(kReportWait);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["pid"], standin.pid());
  EXPECT_EQ((*first)["links"], json({{"ok", {"pelmo://open?sale=42"}}}));
  EXPECT_EQ(standin.waitForExit(kExitWait), 0);

  auto second = standin.nextReport(kReportWait);
  ASSERT_TRUE(second) << "the restarted instance did not report";
  EXPECT_NE((*second)["pid"], standin.pid());
  EXPECT_EQ((*second)["executable"], (directory / kExecutableName).string());
  EXPECT_EQ((*second)["arguments"], json(options));
  EXPECT_EQ((*second)["links"], json({{"ok", nullptr}}));
  EXPECT_EQ(readFile(directory / "runs.txt"), "2\n");
  EXPECT_TRUE(standin.waitForEndOfOutput(kExitWait));
}

TEST_F(StandinRun, RestartWhoseExecutableIsGoneEndsWithZeroAndStartsNothing) {
  const fs::path bundle = makeBundle(root_ / "Pelmo", "1.0.0");
  StandinProcess standin(bundle / kExecutableName, {"--scenario=restart-without-executable"});

  auto first = standin.nextReport(kReportWait);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["what"], "running");
  EXPECT_EQ(standin.waitForExit(kExitWait), 0);
  // The end of the output with no further report: no instance was started.
  EXPECT_EQ(standin.nextReport(kExitWait), std::nullopt);
  EXPECT_TRUE(standin.waitForEndOfOutput(1s));
  EXPECT_FALSE(fs::exists(bundle / kExecutableName));
  EXPECT_EQ(readFile(bundle / "runs.txt"), "1\n");
}

}  // namespace
}  // namespace pelmo::update_e2e
