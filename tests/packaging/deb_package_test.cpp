// The Debian package with dpkg on throwaway roots and databases of the tests' own (never the
// machine's, whose package list they copy so that dependencies are met as on a till): the
// product's package installed, started under the test's display, and purged; a package of the
// update stand-in at 1.0.0 that updates itself to 1.1.0 from a local server through its install
// helper; and the helper run as pkexec runs it, for the unprivileged user `nobody`, who owns
// every file handed to it: older releases, packages the system cannot configure, killed
// installations, a held package database, and an automatic update that fails to start.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <pelmo/config/build_settings.h>
#include <pelmo/config/bundle_kind.h>
#include <pelmo/process/run.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/helper_record.h>
#include <pelmo/update/installer.h>

#include <pelmo/testing/poll.h>

#include "standin_process.h"
#include "throwaway_root.h"
#include "update_fixture.h"

namespace pelmo::update_e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using pelmo::testing::pollUntil;

constexpr auto kStartWait = 90s;
constexpr auto kExitWait = 60s;


// The stand-in's packages, built once for the suite. 1.0.0 comes from pelmo-release pack of a
// bundle tree like the program's; every other is that package with another version, a
// version.txt and bundle marker of its own and what the case needs (a dependency, a postinst
// step, a release that crashes at start), each signed with the tests' key.
struct Variant {
  std::string version;
  std::string depends;       // added to Depends
  std::string postinstStep;  // shell run by postinst (configure) before it ends
  bool exitAtStart = false;  // a release that crashes at start
  std::string name;          // file name; empty: pelmo-desktop_<version>_amd64.deb
};

class StandinPackages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = new fs::path(makeTempDirectory("pelmo-deb-test-"));
    signatures_ = new std::map<std::string, std::string>();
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
    sign(old());

    const fs::path raw = *work_ / "raw";
    ASSERT_EQ(run("dpkg-deb", {"--raw-extract", old().string(), raw.string()}).status, 0);
    const Variant variants[] = {
        {"1.1.0"},
        {"0.9.0"},
        {"1.2.0"},
        {"1.2.0", ", libpelmo-missing1 (>= 1.0) | libpelmo-missing2", "", false, "needs-more.deb"},
        {"1.2.0", "", "[ -e \"$DPKG_ROOT/killed\" ] || { touch \"$DPKG_ROOT/killed\"; kill -9 $PPID; sleep 2; }", false,
         "kills-dpkg.deb"},
        {"1.2.0", "", "kill -9 $(ps -o ppid= -p $PPID)", false, "kills-helper.deb"},
        {"1.1.0", "", "", true, "exits-at-start.deb"},
    };
    for (const Variant& variant : variants) buildVariant(raw, variant);
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*work_, ignored);
    delete work_;
    delete signatures_;
  }

  static void buildVariant(const fs::path& base, const Variant& variant) {
    const fs::path raw = *work_ / "variant";
    fs::remove_all(raw);
    fs::copy(base, raw, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    writeFile(raw / "opt/pelmo/version.txt", variant.version + "\n");
    writeFile(raw / "opt/pelmo/.pelmo-bundle", variant.version + "\n");
    writeFile(raw / "opt/pelmo/notes.txt", "Novedades de " + variant.version + "\n");
    if (variant.exitAtStart) writeFile(raw / "opt/pelmo/exit-at-start", "");
    std::string control = readFile(raw / "DEBIAN/control");
    control.replace(control.find("Version: 1.0.0"), 14, "Version: " + variant.version);
    control.insert(control.find('\n', control.find("Depends: ")), variant.depends);
    writeFile(raw / "DEBIAN/control", control);
    if (!variant.postinstStep.empty()) {
      std::string postinst = readFile(raw / "DEBIAN/postinst");
      postinst.replace(postinst.rfind("exit 0"), 6, "if [ \"$1\" = configure ]; then " + variant.postinstStep + "; fi\nexit 0");
      writeFile(raw / "DEBIAN/postinst", postinst, fs::perms(0755));
    }
    const fs::path output = variant.name.empty() ? package(variant.version) : *work_ / variant.name;
    auto built = run("dpkg-deb", {"--root-owner-group", "-Zgzip", "--build", raw.string(), output.string()});
    ASSERT_EQ(built.status, 0) << built.errors;
    sign(output);
    fs::remove_all(raw);
  }
  static void sign(const fs::path& file) {
    auto signature = run(PELMO_RELEASE_TOOL, {"sign", PELMO_TEST_KEY_DIR "/update.sec", file.string()});
    ASSERT_EQ(signature.status, 0) << signature.errors;
    (*signatures_)[file.string()] = trimmed(signature.output);
  }

  static fs::path package(const std::string& version) { return *work_ / ("pelmo-desktop_" + version + "_amd64.deb"); }
  static fs::path variant(const std::string& name) { return *work_ / name; }
  static fs::path old() { return package("1.0.0"); }
  static fs::path fresh() { return package("1.1.0"); }
  static const std::string& signatureOf(const fs::path& file) { return signatures_->at(file.string()); }
  static const std::string& signature() { return signatureOf(fresh()); }
  static std::string pubkey() { return readFile(PELMO_TEST_KEY_DIR "/update.pub.b64"); }

  static std::pair<int, std::string> helper(const ThrowawayRoot& root, const std::vector<std::string>& arguments) {
    return root.helper(arguments);
  }
  static std::pair<int, std::string> helperInstall(const ThrowawayRoot& root, const fs::path& file,
                                                   bool automatic = false) {
    return root.helperInstall(file, signatureOf(file), automatic);
  }

  static fs::path* work_;
  static std::map<std::string, std::string>* signatures_;
};
fs::path* StandinPackages::work_ = nullptr;
std::map<std::string, std::string>* StandinPackages::signatures_ = nullptr;

TEST(DebPackage, InstalledIntoAThrowawayRootItStartsReportsTheKindDebAndPurgesToNothing) {
  ThrowawayRoot root;
  auto installed = root.dpkg({"--install", PELMO_TEST_DEB});
  ASSERT_EQ(installed.status, 0) << installed.errors;
  EXPECT_EQ(root.state(), std::string(PELMO_VERSION) + " installed");
  EXPECT_EQ(fs::read_symlink(root.path() / "usr/bin/pelmo-desktop"), "/opt/pelmo/pelmo-desktop");
  // A build without an update key says where apt shows the package that it never updates itself.
  const std::string description = run("dpkg-deb", {"--field", PELMO_TEST_DEB, "Description"}).output;
  EXPECT_EQ(description.find("it never updates itself") != std::string::npos,
            config::buildSettings().updatePubkey.empty()) << description;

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

// The libraries the program opens when first needed are not in its executable's list, where
// dpkg-shlibdeps looks; the package still depends on them.
TEST(DebPackage, DependsOnTheLibrariesTheProgramOpensWhenFirstNeeded) {
  const std::string depends = run("dpkg-deb", {"--field", PELMO_TEST_DEB, "Depends"}).output;
  for (const char* package : {"libcurl4 (>=", "libcups2 (>=", "libpoppler-glib8 (>=", "libwebkit2gtk-4.1-0"}) {
    EXPECT_NE(depends.find(package), std::string::npos) << package << " in " << depends;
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

// Through the privileged path no package goes back to an older release, and none that the
// system cannot configure reaches dpkg: nothing is unpacked for it.
TEST_F(StandinPackages, TheHelperRefusesOlderReleasesAndPackagesTheSystemCannotConfigure) {
  ThrowawayRoot root;
  ASSERT_EQ(root.dpkg({"--install", fresh().string()}).status, 0);
  ASSERT_EQ(root.state(), "1.1.0 installed");
  struct Case {
    fs::path package;
    std::string error;
  };
  const Case cases[] = {
      {package("0.9.0"), "The package's version 0.9.0 is not newer than the installed 1.1.0"},
      {fresh(), "The package's version 1.1.0 is not newer than the installed 1.1.0"},
      {variant("needs-more.deb"),
       "The package needs what this system does not have: libpelmo-missing1 (>= 1.0) | libpelmo-missing2"},
  };
  for (const auto& c : cases) {
    const auto [status, error] = helperInstall(root, c.package);
    EXPECT_EQ(status, 1) << c.package;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(root.state(), "1.1.0 installed") << c.package;
    EXPECT_EQ(readFile(root.bundle() / "notes.txt"), "Novedades de 1.1.0\n") << c.package << ": nothing unpacked";
    EXPECT_EQ(root.audit(), "");
    EXPECT_FALSE(fs::exists(root.helperFolder() / "work"));
  }
  const auto [status, error] = helperInstall(root, package("1.2.0"));
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(root.state(), "1.2.0 installed");
}

// A dpkg killed in the middle of configuring, a helper killed while dpkg ran for it and
// another package an earlier run left unpacked: the next run finishes each, until
// `dpkg --audit` is clean, and leaves no copy behind.
TEST_F(StandinPackages, KilledInstallationsAreFinishedByTheNextRunWithNoCopyLeft) {
  ThrowawayRoot root;
  ASSERT_EQ(root.dpkg({"--install", old().string()}).status, 0);

  auto [status, error] = helperInstall(root, variant("kills-dpkg.deb"));
  EXPECT_EQ(status, 1);
  EXPECT_EQ(error.rfind("dpkg could not install the package: ", 0), 0u) << error;
  EXPECT_EQ(root.state(), "1.2.0 half-configured");
  EXPECT_NE(root.audit(), "");
  EXPECT_FALSE(fs::exists(root.helperFolder() / "work")) << "the helper itself was not killed";
  std::tie(status, error) = helper(root, {"recover"});
  EXPECT_EQ(status, 0) << error;
  EXPECT_EQ(root.state(), "1.2.0 installed");
  EXPECT_EQ(root.audit(), "");

  ThrowawayRoot second;
  ASSERT_EQ(second.dpkg({"--install", old().string()}).status, 0);
  std::tie(status, error) = helperInstall(second, variant("kills-helper.deb"));
  EXPECT_EQ(status, 128 + SIGKILL);
  EXPECT_EQ(error, "");
  // dpkg goes on without it; its copy stays in the helper's folder until the next run.
  ASSERT_TRUE(pollUntil([&] { return !second.dpkgRunning(); }, kExitWait, 50ms)) << "dpkg did not end";
  EXPECT_EQ(second.state(), "1.2.0 installed");
  EXPECT_TRUE(fs::exists(second.helperFolder() / "work" / "package"));
  const fs::path other = second.path() / "other";
  writeFile(other / "DEBIAN/control", "Package: pelmo-test-other\nVersion: 1.0\nArchitecture: all\n"
                                      "Maintainer: Pelmo <soporte@pelmo.app>\nDescription: another package\n");
  ASSERT_EQ(run("dpkg-deb", {"--root-owner-group", "--build", other.string(), (second.path() / "other.deb").string()}).status, 0);
  ASSERT_EQ(second.dpkg({"--unpack", (second.path() / "other.deb").string()}).status, 0);
  EXPECT_EQ(second.state("pelmo-test-other"), "1.0 unpacked");
  // Here the next run is the one the installed program's automatic updater starts before its
  // check (the server has nothing new).
  testhttp::Server server;
  server.route("/update/linux/x86_64/1.2.0", testhttp::Response::text(204, ""));
  writeFile(second.path() / "machine-id", "till-1\n");
  StandinProcess standin(second.bundle() / "pelmo-desktop",
                         {"--scenario=idle", "--identifier=com.pelmo.app.standin.recover.p" + std::to_string(getpid()),
                          "--endpoint=" + server.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}",
                          "--pubkey=" + pubkey(), "--auto-update=" + (second.path() / "machine-id").string()});
  ASSERT_TRUE(server.waitForRequests(1, kStartWait)) << "no automatic check";
  EXPECT_EQ(second.state("pelmo-test-other"), "1.0 installed");
  EXPECT_EQ(second.audit(), "");
  EXPECT_FALSE(fs::exists(second.helperFolder() / "work"));
}

// A package database another program holds is waited for, within the helper's limit (3 s in
// the tests' helper): one let go after a second is waited for, one held for good is given up
// on once the limit has passed.
TEST_F(StandinPackages, AHeldPackageDatabaseIsWaitedForWithinTheLimit) {
  ThrowawayRoot root;
  ASSERT_EQ(root.dpkg({"--install", old().string()}).status, 0);
  for (const bool letGo : {true, false}) {
    SCOPED_TRACE(letGo ? "let go after 1 s" : "held for good");
    int taken[2];
    ASSERT_EQ(::pipe2(taken, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
      const int fd = ::open((root.path() / "var/lib/dpkg/lock-frontend").c_str(), O_RDWR | O_CREAT, 0640);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      if (::fcntl(fd, F_SETLKW, &lock) != 0) ::_exit(1);
      if (::write(taken[1], "1", 1) != 1) ::_exit(1);
      if (letGo) {
        std::this_thread::sleep_for(1s);
      } else {
        for (;;) ::pause();
      }
      ::_exit(0);
    }
    ::close(taken[1]);
    char byte = 0;
    const bool held = ::read(taken[0], &byte, 1) == 1;
    ::close(taken[0]);
    if (!held) ::kill(holder, SIGKILL);
    ASSERT_TRUE(held) << "the holder did not take the database's lock";
    const auto start = std::chrono::steady_clock::now();
    const auto [status, error] = helperInstall(root, package(letGo ? "1.1.0" : "1.2.0"));
    const auto waited = std::chrono::steady_clock::now() - start;
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    if (letGo) {
      EXPECT_EQ(status, 0) << error;
      EXPECT_EQ(root.state(), "1.1.0 installed");
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(error, "The package database is in use by another program and was not free within 3 s");
      EXPECT_GE(waited, 3s);
      EXPECT_EQ(root.state(), "1.1.0 installed");
    }
  }
}

// The program's side: a manifest that announces 1.2.0 and points at the signed 0.9.0 is
// refused before the helper runs.
TEST_F(StandinPackages, APackageOfAnotherVersionThanAnnouncedIsRefusedBeforeTheHelperRuns) {
  ThrowawayRoot root;
  ASSERT_EQ(root.dpkg({"--install", old().string()}).status, 0);
  const std::string bytes = readFile(package("0.9.0"));
  const std::vector<std::uint8_t> package09(bytes.begin(), bytes.end());
  update::InstallOptions options;
  options.expectedVersion = "1.2.0";
  bool helperRan = false;
  options.helperRunner = [&](const fs::path&, const std::vector<std::string>&, bool) -> Result<void> {
    helperRan = true;
    return {};
  };
  auto installed = update::installPackage(package09, signatureOf(package("0.9.0")), root.bundle(), "deb", options);
  ASSERT_FALSE(installed.ok());
  EXPECT_EQ(installed.error(), "The downloaded package is version 0.9.0, not the 1.2.0 the update server announced");
  EXPECT_FALSE(helperRan);
  EXPECT_EQ(root.state(), "1.0.0 installed");
}

// The automatic update of a stand-in 1.0.0 installs a 1.1.0 that ends at every start before
// its window shows. The helper's watcher brings 1.0.0 back by itself; 1.0.0 says so in its
// notice and skips 1.1.0 until 1.2.0 comes.
TEST_F(StandinPackages, AnAutomaticUpdateThatFailsToStartGoesBackByItself) {
  ThrowawayRoot root;
  ASSERT_EQ(root.dpkg({"--install", package("0.9.0").string()}).status, 0);
  // 1.0.0 installed by the helper: the release it keeps for the way back.
  auto [status, error] = helperInstall(root, old());
  ASSERT_EQ(status, 0) << error;
  const fs::path machineId = root.path() / "machine-id";
  writeFile(machineId, "4c4c4544003a3010804bb2c04f4d3132\n");

  testhttp::Server server;
  auto serve = [&](const std::string& version, const fs::path& file) {
    const std::string bytes = readFile(file);
    testhttp::Response download;
    download.body = bytes;
    server.route("/" + file.filename().string(), download);
    const json manifest = {{"version", version},
                           {"platforms", {{"linux-x86_64-deb", {{"url", server.baseUrl() + "/" + file.filename().string()},
                                                                {"signature", signatureOf(file)}}}}}};
    for (const char* running : {"1.0.0", "1.1.0"}) {
      server.route(std::string("/update/linux/x86_64/") + running,
                   testhttp::Response::text(200, manifest.dump(), "application/json"));
    }
  };
  serve("1.1.0", variant("exits-at-start.deb"));
  const std::vector<std::string> arguments = {
      "--scenario=idle", "--identifier=com.pelmo.app.standin.rollback.p" + std::to_string(getpid()),
      "--endpoint=" + server.baseUrl() + "/update/{{target}}/{{arch}}/{{current_version}}",
      "--pubkey=" + pubkey(), "--auto-update=" + machineId.string()};
  auto nextNotice = [](StandinProcess& standin) -> std::optional<json> {
    for (;;) {
      auto report = standin.nextReport(kStartWait);
      if (!report || (*report)["what"] == "notice") return report;
    }
  };
  {
    StandinProcess standin(root.bundle() / "pelmo-desktop", arguments);
    auto notice = nextNotice(standin);
    ASSERT_TRUE(notice) << "no notice from the 1.0.0 stand-in";
    EXPECT_EQ((*notice)["text"], "Se instaló la versión 1.1.0 de Pelmo. Se usará la próxima vez que abra Pelmo.");
  }
  EXPECT_EQ(root.state(), "1.1.0 installed");
  auto record = update::readHelperRecord({root.helperFolder()});
  EXPECT_TRUE(record.probation);
  EXPECT_EQ(record.previous, "1.0.0");

  {
    StandinProcess crashing(root.bundle() / "pelmo-desktop", arguments);
    EXPECT_EQ(crashing.waitForExit(kExitWait), 3) << "1.1.0 ends at start";
  }
  // The helper's watcher waits out the start's window (8 s in the tests' helper), then goes back
  // and records it once its dpkg has ended; the database is read after that, not while dpkg
  // writes it.
  ASSERT_TRUE(pollUntil([&] { return update::readHelperRecord({root.helperFolder()}).rolledBackFrom == "1.1.0"; },
                        kExitWait, 50ms))
      << "the watcher did not go back: " << readFile(root.helperFolder() / "record.json");
  EXPECT_FALSE(root.dpkgRunning());
  ASSERT_EQ(root.state(), "1.0.0 installed") << readFile(root.helperFolder() / "record.json");
  EXPECT_EQ(root.audit(), "");
  record = update::readHelperRecord({root.helperFolder()});
  EXPECT_EQ(record.skipped, "1.1.0");
  EXPECT_EQ(record.rolledBackFrom, "1.1.0");

  StandinProcess back(root.bundle() / "pelmo-desktop", arguments);
  auto notice = nextNotice(back);
  ASSERT_TRUE(notice) << "no notice from 1.0.0 after the way back";
  EXPECT_EQ((*notice)["text"], "La versión 1.1.0 de Pelmo no llegó a abrirse, así que se volvió a la versión 1.0.0. No "
                               "se instalará de nuevo hasta que haya una versión más nueva.");
  EXPECT_EQ((*notice)["version"], "1.0.0");
  // It goes on asking, and leaves 1.1.0 alone; 1.2.0 it takes.
  server.clearRequests();
  ASSERT_TRUE(server.waitForRequests(3, 30s));
  EXPECT_EQ(root.state(), "1.0.0 installed");
  serve("1.2.0", package("1.2.0"));
  notice = nextNotice(back);
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["text"], "Se instaló la versión 1.2.0 de Pelmo. Se usará la próxima vez que abra Pelmo.");
  EXPECT_EQ(root.state(), "1.2.0 installed");
  EXPECT_EQ(update::readHelperRecord({root.helperFolder()}).skipped, "");
}

}  // namespace
}  // namespace pelmo::update_e2e
