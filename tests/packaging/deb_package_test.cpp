// The Debian package with dpkg on throwaway roots and databases of the tests' own (never the
// machine's): the product's package installed, started under the test's display, and purged;
// a package of the update stand-in at 1.0.0 that updates itself to 1.1.0 from a local server
// through its install helper; and an installation killed half-way that the helper completes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/bundle_kind.h>
#include <pelmo/process/run.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/update/deb_install.h>

#include "standin_process.h"
#include "update_fixture.h"

namespace pelmo::update_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartWait = 90s;
constexpr auto kExitWait = 60s;

process::RunResult run(const std::string& program, const std::vector<std::string>& arguments) {
  process::RunOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  auto ran = process::runToEnd(program, arguments, options);
  if (!ran) throw std::runtime_error(program + ": " + ran.error());
  return *ran;
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A root directory with an empty dpkg database, removed afterwards.
class ThrowawayRoot {
 public:
  ThrowawayRoot() : root_(makeTempDirectory("pelmo-dpkg-root-")) {
    for (const char* dir : {"info", "updates", "triggers", "alternatives"}) {
      fs::create_directories(root_ / "var/lib/dpkg" / dir);
    }
    writeFile(root_ / "var/lib/dpkg/status", "");
    writeFile(root_ / "var/lib/dpkg/available", "");
  }
  ~ThrowawayRoot() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  const fs::path& path() const { return root_; }
  fs::path bundle() const { return root_ / "opt/pelmo"; }

  process::RunResult dpkg(std::vector<std::string> arguments) const {
    std::vector<std::string> all = update::DpkgRoot{root_}.dpkgOptions();
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run("dpkg", all);
  }
  // "<version> <state>" of pelmo-desktop in this root's database.
  std::string state() const {
    return trimmed(run("dpkg-query", {"--admindir=" + (root_ / "var/lib/dpkg").string(), "--show",
                                      "--showformat=${Version} ${db:Status-Status}", "pelmo-desktop"})
                       .output);
  }
  // Every file and link below the root outside dpkg's own database.
  std::vector<std::string> filesOutsideTheDatabase() const {
    std::vector<std::string> files;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      const std::string relative = fs::relative(it->path(), root_).string();
      if (relative == "var/lib/dpkg") {
        it.disable_recursion_pending();
      } else if (!it->is_directory() || it->is_symlink()) {
        files.push_back(relative);
      }
    }
    return files;
  }

 private:
  fs::path root_;
};

// The stand-in's packages at 1.0.0 and 1.1.0, built once for the suite. 1.0.0 comes from
// pelmo-release pack of a bundle tree like the program's; 1.1.0 is that package with the
// new version, a version.txt of its own and a new file, signed with the tests' key.
class StandinPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new fs::path(makeTempDirectory("pelmo-deb-test-"));
    const fs::path tree = *work_ / "tree";
    fs::create_directories(tree);
    fs::copy_file(PELMO_UPDATE_STANDIN, tree / "pelmo-desktop");
    fs::copy_file(PELMO_TEST_HELPER, tree / "pelmo-install-helper");
    writeFile(tree / "version.txt", "1.0.0\n");
    // The autostart entry of a deployment that turns it on, naming the tree's program.
    fs::create_directories(tree / "etc/xdg/autostart");
    writeFile(tree / "etc/xdg/autostart/com.pelmo.app.desktop",
              "[Desktop Entry]\nType=Application\nName=Pelmo\nExec=" + (tree / "pelmo-desktop").string() + "\n");
    auto packed = run(PELMO_RELEASE_TOOL, {"pack", "--version", "1.0.0", tree.string(), old().string()});
    ASSERT_EQ(packed.status, 0) << packed.errors;

    const fs::path raw = *work_ / "raw";
    ASSERT_EQ(run("dpkg-deb", {"--raw-extract", old().string(), raw.string()}).status, 0);
    writeFile(raw / "opt/pelmo/version.txt", "1.1.0\n");
    writeFile(raw / "opt/pelmo/notes.txt", "Novedades de 1.1.0\n");
    std::string control = readFile(raw / "DEBIAN/control");
    control.replace(control.find("Version: 1.0.0"), 14, "Version: 1.1.0");
    writeFile(raw / "DEBIAN/control", control);
    auto built = run("dpkg-deb", {"--root-owner-group", "-Zgzip", "--build", raw.string(), fresh().string()});
    ASSERT_EQ(built.status, 0) << built.errors;
    auto signature = run(PELMO_RELEASE_TOOL, {"sign", PELMO_TEST_KEY_DIR "/update.sec", fresh().string()});
    ASSERT_EQ(signature.status, 0) << signature.errors;
    signature_ = new std::string(trimmed(signature.output));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*work_, ignored);
    delete work_;
    delete signature_;
  }

  static fs::path old() { return *work_ / "pelmo-desktop_1.0.0_amd64.deb"; }
  static fs::path fresh() { return *work_ / "pelmo-desktop_1.1.0_amd64.deb"; }
  static const std::string& signature() { return *signature_; }
  static std::string pubkey() { return readFile(PELMO_TEST_KEY_DIR "/update.pub.b64"); }

  static fs::path* work_;
  static std::string* signature_;
};
fs::path* StandinPackages::work_ = nullptr;
std::string* StandinPackages::signature_ = nullptr;

TEST(DebPackage, InstalledIntoAThrowawayRootItStartsReportsTheKindDebAndPurgesToNothing) {
  ThrowawayRoot root;
  auto installed = root.dpkg({"--install", PELMO_TEST_DEB});
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(root.state(), std::string(PELMO_VERSION) + " installed");
  EXPECT_EQ(fs::read_symlink(root.path() / "usr/bin/pelmo-desktop"), "/opt/pelmo/pelmo-desktop");

  // The packaging step marked the installed program as installed from a Debian package, so
  // its update checks ask for the "deb" kind.
  const fs::path program = root.bundle() / "pelmo-desktop";
  const std::string bytes = readFile(program);
  auto kind = config::readBundleKindMarker(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "app");
  ASSERT_TRUE(kind) << kind.error();
  EXPECT_EQ(*kind, "deb");

  // Started from there on a session bus of its own, it shows its start page.
  {
    StandinProcess started("env", {"PELMO_REPORT_LOAD_FINISHED=1", "dbus-run-session", "--", program.string()},
                           StandinProcess::Stream::Errors);
    EXPECT_TRUE(started.nextLineStartingWith("load-finished ", kStartWait)) << "the start page did not load";
  }

  auto purged = root.dpkg({"--purge", "pelmo-desktop"});
  ASSERT_EQ(purged.status, 0) << purged.errors;
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "opt")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root.path() / "usr/bin/pelmo-desktop")));
  // What the caches' refresh left names nothing of the program.
  for (const auto& file : root.filesOutsideTheDatabase()) {
    EXPECT_EQ(readFile(root.path() / file).find("pelmo"), std::string::npos) << file;
  }
}

// A shop that placed its settings before installing: the package's postinst runs
// pelmo-settings apply, which puts the autostart entry and the polkit rule in place; removed,
// the package takes both and leaves the shop's settings.
TEST(DebPackage, InstalledOverTheShopsSettingsItPutsInPlaceWhatTheyNeed) {
  ThrowawayRoot root;
  const fs::path settings = root.path() / "etc/pelmo/settings.json";
  fs::create_directories(settings.parent_path());
  for (const fs::path folder : {root.path() / "etc", settings.parent_path()}) fs::permissions(folder, fs::perms(0755));
  writeFile(settings, R"({"autostart": {"enabled": true}, "updates": {"automatic": true}})");
  const fs::path entry = root.path() / "etc/xdg/autostart/com.pelmo.app.desktop";
  const fs::path rule = root.path() / "etc/polkit-1/rules.d/70-com.pelmo.app.install-update.rules";

  auto installed = root.dpkg({"--install", PELMO_TEST_DEB});
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(fs::read_symlink(root.path() / "usr/bin/pelmo-settings"), "/opt/pelmo/pelmo-settings");
  EXPECT_NE(readFile(entry).find("\nExec=/opt/pelmo/pelmo-desktop\n"), std::string::npos) << readFile(entry);
  EXPECT_NE(readFile(rule).find("action.id == \"com.pelmo.app.install-update\" && subject.local && subject.active"),
            std::string::npos)
      << readFile(rule);
  // Neither is the package's: dpkg does not list them.
  auto listed = run("dpkg-query", {"--admindir=" + (root.path() / "var/lib/dpkg").string(), "--listfiles", "pelmo-desktop"});
  EXPECT_EQ(listed.output.find("/etc/xdg/autostart"), std::string::npos) << listed.output;

  auto purged = root.dpkg({"--purge", "pelmo-desktop"});
  ASSERT_EQ(purged.status, 0) << purged.errors;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(rule));
  EXPECT_TRUE(fs::exists(settings)) << "the shop's settings are the shop's";
}

TEST_F(StandinPackages, TheInstalledProgramUpdatesItselfThroughDpkg) {
  ThrowawayRoot root;
  auto installed = root.dpkg({"--install", old().string()});
  ASSERT_EQ(installed.status, 0) << installed.errors;
  ASSERT_EQ(root.state(), "1.0.0 installed");
  // The tree's etc/ is the system's /etc, a conffile naming the installed program.
  EXPECT_NE(readFile(root.path() / "etc/xdg/autostart/com.pelmo.app.desktop").find("\nExec=/opt/pelmo/pelmo-desktop\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(root.bundle() / "etc"));
  auto conffiles = run("dpkg-query", {"--admindir=" + (root.path() / "var/lib/dpkg").string(),
                                      "--showformat=${Conffiles}", "--show", "pelmo-desktop"});
  EXPECT_NE(conffiles.output.find("/etc/xdg/autostart/com.pelmo.app.desktop"), std::string::npos) << conffiles.output;

  testhttp::Server server;
  const std::vector<std::uint8_t> package = [] {
    const std::string bytes = readFile(fresh());
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }();
  const json manifest = {
      {"version", "1.1.0"},
      {"platforms",
       {{"linux-x86_64-app", {{"url", server.baseUrl() + "/pelmo-1.1.0.tar.gz"}, {"signature", "unused"}}},
        {"linux-x86_64-deb", {{"url", server.baseUrl() + "/pelmo-desktop_1.1.0_amd64.deb"}, {"signature", signature()}}}}}};
  server.route("/update/linux/x86_64/1.0.0", testhttp::Response::text(200, manifest.dump(), "application/json"));
  testhttp::Response download;
  download.body.assign(package.begin(), package.end());
  server.route("/pelmo-desktop_1.1.0_amd64.deb", download);

  const std::string identifier = "com.pelmo.app.standin.deb.p" + std::to_string(getpid());
  StandinProcess standin(root.bundle() / "pelmo-desktop",
                         {"--scenario=install", "--identifier=" + identifier,
                          "--endpoint=" + server.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}?kind={{bundle_type}}",
                          "--pubkey=" + pubkey()});
  auto report = standin.nextReport(kStartWait);
  ASSERT_TRUE(report) << "no report from the 1.0.0 stand-in";
  ASSERT_EQ((*report)["what"], "installed") << report->dump();
  EXPECT_EQ((*report)["downloadAndInstall"], json({{"ok", nullptr}})) << report->dump();
  EXPECT_EQ(server.requests().front().query, "kind=deb");

  EXPECT_EQ(standin.waitForExit(kExitWait), 0);
  auto restarted = standin.nextReport(kStartWait);
  ASSERT_TRUE(restarted) << "the restarted stand-in did not report";
  EXPECT_EQ((*restarted)["version"], "1.1.0");
  EXPECT_EQ((*restarted)["executable"], (root.bundle() / "pelmo-desktop").string());
  EXPECT_TRUE(standin.waitForEndOfOutput(kExitWait));

  EXPECT_EQ(root.state(), "1.1.0 installed");
  EXPECT_EQ(readFile(root.bundle() / "notes.txt"), "Novedades de 1.1.0\n");
  auto listed = run("dpkg-query", {"--admindir=" + (root.path() / "var/lib/dpkg").string(), "--listfiles", "pelmo-desktop"});
  EXPECT_NE(listed.output.find("/opt/pelmo/notes.txt"), std::string::npos) << listed.output;
}

TEST_F(StandinPackages, TheHelperCompletesAKilledInstallationAndRefusesWhatItCannotVerify) {
  ThrowawayRoot root;
  ASSERT_EQ(root.dpkg({"--install", old().string()}).status, 0);
  // Killed after unpacking: dpkg's own recoverable state.
  ASSERT_EQ(root.dpkg({"--unpack", fresh().string()}).status, 0);
  ASSERT_EQ(root.state(), "1.1.0 unpacked");
  const std::string helper = (root.bundle() / "pelmo-install-helper").string();

  // A package changed after signing: nothing happens to the database.
  const fs::path changed = root.path() / "changed.deb";
  fs::copy_file(fresh(), changed);
  std::ofstream(changed, std::ios::app) << "x";
  auto refused = run(helper, {"--deb", changed.string(), signature()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(trimmed(refused.errors), "pelmo-install-helper: the package's signature: The signature verification failed");
  EXPECT_EQ(root.state(), "1.1.0 unpacked");

  auto completed = run(helper, {"--deb", fresh().string(), signature()});
  EXPECT_EQ(completed.status, 0) << completed.errors;
  EXPECT_EQ(root.state(), "1.1.0 installed");
}

}  // namespace
}  // namespace pelmo::update_e2e
