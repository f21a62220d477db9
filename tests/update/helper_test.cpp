// The install helper of a folder bundle, run as pkexec runs it: as root, with PKEXEC_UID naming
// the user it runs for, here the unprivileged `nobody`, who owns every file the attacker hands
// over. Whatever it is given, it installs only a package it verified itself, only a newer
// version, only into the bundle it belongs to, and leaves no copy behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include <pelmo/archive/extract.h>
#include <pelmo/process/run.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/helper_install.h>
#include <pelmo/update/helper_record.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/verified_copy.h>

#include "update_fixture.h"

namespace pelmo::update {
namespace {
namespace fs = std::filesystem;
using update_e2e::readFile;
using update_e2e::TestKey;
using update_e2e::writeFile;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr const char* kPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

struct HelperOutcome {
  int status = 0;
  std::string error;  // the helper's line without its prefix
  long peakKiB = 0;
};

class Helper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root, as pkexec runs it";
    root_ = update_e2e::makeTempDirectory("pelmo-helper-test-");
    fs::permissions(root_, fs::perms(0755));
    bundle_ = root_ / "Pelmo";
    writeBundle(bundle_, "1.1.0");
    attacker_ = root_ / "attacker";
    fs::create_directories(attacker_);
    ASSERT_EQ(::chown(attacker_.c_str(), kNobody, kNobody), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // A bundle at `version` with the helper in it, as every release ships it.
  static void writeBundle(const fs::path& bundle, const std::string& version) {
    writeFile(bundle / "pelmo-desktop", "#!/bin/sh\necho " + version + "\n", fs::perms(0755));
    writeFile(bundle / std::string(kBundleMarker), version + "\n");
    fs::copy_file(PELMO_TEST_HELPER, bundle / "pelmo-install-helper", fs::copy_options::overwrite_existing);
  }

  // The signed "app" package of a bundle at `version`.
  std::vector<std::uint8_t> package(const std::string& version) {
    const fs::path tree = root_ / ("tree-" + version) / "Pelmo";
    writeBundle(tree, version);
    auto packed = archive::packBundle(tree);
    EXPECT_TRUE(packed.ok()) << packed.error();
    fs::remove_all(tree.parent_path());
    return packed.value();
  }

  // A file the attacker owns.
  fs::path handOver(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path file = attacker_ / name;
    writeFile(file, std::string(bytes.begin(), bytes.end()), fs::perms(0644));
    EXPECT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
    return file;
  }

  HelperOutcome runHelper(const std::vector<std::string>& arguments) {
    const fs::path peak = root_ / "peak";
    std::vector<std::string> all = {"-f", "%M", "-o", peak.string(), (bundle_ / "pelmo-install-helper").string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    process::RunOptions options;
    options.environment = {kPath, "PKEXEC_UID=" + std::to_string(kNobody)};
    options.captureErrors = true;
    auto ran = process::runToEnd("/usr/bin/time", all, options);
    EXPECT_TRUE(ran.ok()) << ran.error();
    HelperOutcome outcome;
    outcome.status = ran->status;
    std::string text = ran->errors;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    constexpr std::string_view kPrefix = "pelmo-install-helper: ";
    if (const auto at = text.find(kPrefix); at != std::string::npos) outcome.error = text.substr(at + kPrefix.size());
    if (const auto end = outcome.error.find('\n'); end != std::string::npos) outcome.error.resize(end);
    // time(1) writes "Command exited with non-zero status N" first when it did.
    std::string figures = readFile(peak);
    while (!figures.empty() && figures.back() == '\n') figures.pop_back();
    try {
      outcome.peakKiB = std::stol(figures.substr(figures.rfind('\n') + 1));
    } catch (...) {
    }
    return outcome;
  }

  HelperOutcome install(const fs::path& file, const std::string& signature, bool automatic = false) {
    std::vector<std::string> arguments = {"install"};
    if (automatic) arguments.push_back("--automatic");
    arguments.insert(arguments.end(), {file.string(), signature});
    return runHelper(arguments);
  }

  HelperFolder folder() const { return helperFolderOf(bundle_, false); }
  std::string installedVersion() const { return bundleMarkerVersion(bundle_); }

  // Nothing but the bundle, the attacker's folder and the helper's own folder beside the
  // bundle, and no copy in the helper's folder.
  void expectNothingLeft() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::erase(names, "peak");
    EXPECT_EQ(names, (std::vector<std::string>{".Pelmo.update", "Pelmo", "attacker"}));
    EXPECT_FALSE(fs::exists(folder().work()));
  }

  TestKey key_{fs::path(PELMO_TEST_KEY_DIR) / "update.sec"};
  fs::path root_;
  fs::path bundle_;
  fs::path attacker_;
};

// Every way of handing the helper something it did not verify, or an older release, changes
// nothing.
TEST_F(Helper, RefusesWhatItCannotVerifyAndOlderReleases) {
  const auto newer = package("1.2.0");
  const auto older = package("0.9.0");
  const auto same = package("1.1.0");
  const fs::path unpacked = attacker_ / "unpacked";
  fs::create_directories(unpacked / "bin");
  writeFile(unpacked / "bin/id", "#!/bin/sh\nid\n", fs::perms(04755));
  const fs::path link = attacker_ / "link.tar.gz";
  fs::create_symlink(handOver("signed.tar.gz", newer), link);
  const fs::path rootOnly = root_ / "root-only.tar.gz";
  writeFile(rootOnly, std::string(newer.begin(), newer.end()), fs::perms(0600));
  const fs::path fifo = attacker_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  std::vector<std::uint8_t> tampered = newer;
  tampered[tampered.size() / 2] ^= 1;
  TestKey otherKey;

  struct Case {
    std::string what;
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"the old folder form", {unpacked.string(), bundle_.string()}, 2, ""},
      {"a folder as the package", {"install", unpacked.string(), key_.sign(newer)}, 1,
       "The package `" + unpacked.string() + "` is not a regular file"},
      {"a changed package", {"install", handOver("tampered.tar.gz", tampered).string(), key_.sign(newer)}, 1,
       "the package's signature: The signature verification failed"},
      {"another key's signature", {"install", handOver("other.tar.gz", newer).string(), otherKey.sign(newer)}, 1,
       "the package's signature: The signature was created with a different key than the one provided"},
      {"a link to a signed package", {"install", link.string(), key_.sign(newer)}, 1,
       "The package `" + link.string() + "` is not a regular file"},
      {"a file the caller may not read", {"install", rootOnly.string(), key_.sign(newer)}, 1,
       "cannot open the package `" + rootOnly.string() + "`: Permission denied (os error 13)"},
      {"a fifo", {"install", fifo.string(), key_.sign(newer)}, 1, "The package `" + fifo.string() + "` is not a regular file"},
      {"a signed older release", {"install", handOver("older.tar.gz", older).string(), key_.sign(older)}, 1,
       "The package's version 0.9.0 is not newer than the installed 1.1.0"},
      {"the installed release again", {"install", handOver("same.tar.gz", same).string(), key_.sign(same)}, 1,
       "The package's version 1.1.0 is not newer than the installed 1.1.0"},
      {"an unknown command", {"swap", unpacked.string(), bundle_.string()}, 2, ""},
  };
  const std::string before = readFile(bundle_ / "pelmo-desktop");
  for (const auto& c : cases) {
    const HelperOutcome outcome = runHelper(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << c.what << ": " << outcome.error;
    EXPECT_EQ(outcome.error, c.error) << c.what;
    EXPECT_EQ(installedVersion(), "1.1.0") << c.what;
    EXPECT_EQ(readFile(bundle_ / "pelmo-desktop"), before) << c.what;
    EXPECT_FALSE(fs::exists(bundle_ / "bin")) << c.what;
  }
  fs::remove(rootOnly);
  expectNothingLeft();
}

TEST_F(Helper, InstallsANewerSignedReleaseIntoItsOwnBundleAndKeepsIt) {
  const auto newer = package("1.2.0");
  const HelperOutcome outcome = install(handOver("newer.tar.gz", newer), key_.sign(newer));
  ASSERT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_EQ(installedVersion(), "1.2.0");
  EXPECT_EQ(readFile(bundle_ / "pelmo-desktop"), "#!/bin/sh\necho 1.2.0\n");
  EXPECT_TRUE(fs::exists(bundle_ / "pelmo-install-helper")) << "the new release brings its own helper";
  const HelperRecord record = readHelperRecord(folder());
  EXPECT_EQ(record.installed, "1.2.0");
  EXPECT_FALSE(record.probation);
  EXPECT_EQ(fs::status(folder().kept()).permissions() & fs::perms::all, fs::perms(0700));
  EXPECT_EQ(fs::status(folder().record()).permissions() & fs::perms::all, fs::perms(0644));
  expectNothingLeft();
}

// A file that grows while the helper reads it is refused, and the helper never holds more
// than a small buffer of it.
TEST_F(Helper, RefusesAFileThatGrowsWhileItIsRead) {
  const auto newer = package("1.2.0");
  const fs::path file = handOver("growing.tar.gz", newer);
  // The attacker appends 64 KiB at a time, as nobody, for at most 4 s or 768 MiB.
  const pid_t writer = ::fork();
  if (writer == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(1);
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
    std::vector<char> chunk(64 * 1024, 'x');
    const auto end = std::chrono::steady_clock::now() + 4s;
    for (int i = 0; i < 12288 && std::chrono::steady_clock::now() < end; ++i) {
      if (::write(fd, chunk.data(), chunk.size()) <= 0) break;
    }
    ::_exit(0);
  }
  while (fs::file_size(file) < newer.size() + (8 << 20)) std::this_thread::sleep_for(1ms);
  const HelperOutcome outcome = install(file, key_.sign(newer));
  ::kill(writer, SIGKILL);
  ::waitpid(writer, nullptr, 0);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, std::string(kPackageChanged));
  EXPECT_GT(outcome.peakKiB, 0);
  // About 6 MiB (34 under AddressSanitizer), whatever the file grew to.
  EXPECT_LT(outcome.peakKiB, 64 * 1024) << "peak resident size of the helper in KiB";
  RecordProperty("helperPeakKiB", static_cast<int>(outcome.peakKiB));
  EXPECT_EQ(installedVersion(), "1.1.0");
  fs::remove(file);
  expectNothingLeft();
}

// The program's own path for a bundle folder closed to its user: the program, as nobody,
// unpacks the package once to check its version and runs the helper through "pkexec", here a
// pipe to the test, which runs the helper as pkexec would.
TEST_F(Helper, TheProgramOfAClosedBundleInstallsThroughTheHelper) {
  const auto newer = package("1.2.0");
  const std::string signature = key_.sign(newer);
  int request[2];
  int answer[2];
  ASSERT_EQ(::pipe(request), 0);
  ASSERT_EQ(::pipe(answer), 0);
  const pid_t program = ::fork();
  if (program == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    ::setenv("TMPDIR", attacker_.c_str(), 1);
    InstallOptions options;
    options.target = &config::kLinuxTarget;
    options.expectedVersion = "1.2.0";
    options.helperRunner = [&](const fs::path& helper, const std::vector<std::string>& arguments,
                               bool elevate) -> Result<void> {
      std::string message = elevate ? "pkexec" : "direct";
      for (const auto& argument : arguments) message += '\0' + argument;
      if (::write(request[1], message.data(), message.size()) != static_cast<ssize_t>(message.size())) return fail("pipe");
      ::close(request[1]);
      char status = 0;
      if (::read(answer[0], &status, 1) != 1) return fail("pipe");
      return status == 0 ? Result<void>() : fail("the helper failed");
    };
    options.privilegedInstall = [](std::span<const std::uint8_t> bytes, std::string_view signature,
                                   const fs::path& location, const InstallOptions& options) {
      return installThroughHelper(bytes, signature, location, true, options, false);
    };
    auto installed = installBundle(newer, bundle_, options, signature);
    ::_exit(installed ? 0 : 1);
  }
  ::close(request[1]);
  std::string message;
  char buffer[4096];
  for (ssize_t got; (got = ::read(request[0], buffer, sizeof buffer)) > 0;) message.append(buffer, static_cast<std::size_t>(got));
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start <= message.size();) {
    const auto end = std::min(message.find('\0', start), message.size());
    arguments.push_back(message.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(arguments.front(), "pkexec");
  arguments.erase(arguments.begin());
  const HelperOutcome outcome = runHelper(arguments);
  const char status = outcome.status == 0 ? 0 : 1;
  ASSERT_EQ(::write(answer[1], &status, 1), 1);
  int exit = 0;
  ::waitpid(program, &exit, 0);
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0);
  EXPECT_EQ(installedVersion(), "1.2.0");
  for (const auto& entry : fs::directory_iterator(attacker_)) ADD_FAILURE() << "left behind: " << entry.path();
  expectNothingLeft();
}

TEST_F(Helper, RefusesToRunFromAFolderOthersMayChange) {
  fs::permissions(root_, fs::perms(0777));
  const auto newer = package("1.2.0");
  const HelperOutcome outcome = install(handOver("newer.tar.gz", newer), key_.sign(newer));
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.error, "Refusing to run as root: `" + root_.string() + "` may be changed by a user other than root");
  EXPECT_EQ(installedVersion(), "1.1.0");
}

TEST_F(Helper, RecoverRemovesTheCopiesOfAKilledRun) {
  fs::create_directories(folder().work());
  writeFile(folder().work() / "package", "a copy a killed run left");
  writeFile(root_ / ".pelmo-unpack-Ab12Cd" / "pelmo-desktop", "half");
  const HelperOutcome outcome = runHelper({"recover"});
  EXPECT_EQ(outcome.status, 0) << outcome.error;
  EXPECT_FALSE(fs::exists(root_ / ".pelmo-unpack-Ab12Cd"));
  expectNothingLeft();
}

// An automatic update keeps the release it replaced; a start that does not prove itself in
// its window brings that release back and marks the failed one skipped; proven starts end
// the probation.
TEST_F(Helper, AnAutomaticUpdateThatFailsToStartGoesBack) {
  const auto kept = package("1.2.0");
  ASSERT_EQ(install(handOver("1.2.0.tar.gz", kept), key_.sign(kept)).status, 0);
  const auto bad = package("1.3.0");
  ASSERT_EQ(install(handOver("1.3.0.tar.gz", bad), key_.sign(bad), true).status, 0);
  HelperRecord record = readHelperRecord(folder());
  EXPECT_EQ(record.installed, "1.3.0");
  EXPECT_EQ(record.previous, "1.2.0");
  EXPECT_TRUE(record.probation);

  ASSERT_EQ(runHelper({"starting"}).status, 0);
  record = readHelperRecord(folder());
  EXPECT_EQ(record.starts, 1);
  ASSERT_GT(record.deadline, 0);
  // The start's window passes without its start page (the helper's watcher waits 8 s; the
  // next start finds the window over and does not wait for it).
  std::string text = readFile(folder().record());
  const std::string deadline = "\"deadline\": " + std::to_string(record.deadline);
  text.replace(text.find(deadline), deadline.size(), "\"deadline\": 1");
  writeFile(folder().record(), text);
  const HelperOutcome back = runHelper({"starting"});
  ASSERT_EQ(back.status, 0) << back.error;
  EXPECT_EQ(installedVersion(), "1.2.0");
  record = readHelperRecord(folder());
  EXPECT_EQ(record.installed, "1.2.0");
  EXPECT_EQ(record.previous, "");
  EXPECT_FALSE(record.probation);
  EXPECT_EQ(record.skipped, "1.3.0");
  EXPECT_EQ(record.rolledBackFrom, "1.3.0");
  EXPECT_EQ(record.rolledBackTo, "1.2.0");

  // Not automatically again; a newer release is.
  EXPECT_EQ(install(handOver("again.tar.gz", bad), key_.sign(bad), true).error,
            "The version 1.3.0 went back after it failed to start; it is not installed automatically");
  const auto fixed = package("1.4.0");
  ASSERT_EQ(install(handOver("1.4.0.tar.gz", fixed), key_.sign(fixed), true).status, 0);
  record = readHelperRecord(folder());
  EXPECT_EQ(record.skipped, "");
  EXPECT_TRUE(record.probation);
  for (int start = 0; start < 2; ++start) {
    ASSERT_EQ(runHelper({"starting"}).status, 0);
    ASSERT_EQ(runHelper({"started"}).status, 0);
  }
  record = readHelperRecord(folder());
  EXPECT_FALSE(record.probation);
  EXPECT_EQ(record.proven, 2);
  EXPECT_EQ(runHelper({"starting"}).status, 0);
  EXPECT_EQ(installedVersion(), "1.4.0");
  expectNothingLeft();
}

}  // namespace
}  // namespace pelmo::update
