// Installing packages over a bundle in a temporary directory: the shared archives, the
// location checks, and a process killed at each step.
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include <pelmo/archive/extract.h>
#include <pelmo/testing/test_data.h>
#include <pelmo/update/installer.h>

namespace pelmo::update {
namespace {
namespace fs = std::filesystem;

std::vector<std::uint8_t> readFile(const fs::path& path) {
  // A file that cannot be opened reads as empty instead of failing. The stream buffer iterators
  // take every byte as it is, whitespace included.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view text, fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the text is on file before the
  // mode changes. Setting the mode explicitly makes it independent of the umask.
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Every entry under `root`: type, permission bits and content or link target.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  // A bundle that has vanished gives an empty map, which cannot equal the snapshot of a filled
  // one.
  if (!fs::exists(root)) return entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Looks at the entry itself and does not follow a link.
    const auto status = entry.symlink_status();
    std::ostringstream description;
    description << static_cast<int>(status.type()) << ' ' << std::oct << static_cast<unsigned>(status.permissions());
    if (fs::is_symlink(status)) description << " -> " << fs::read_symlink(entry.path()).string();
    else if (fs::is_regular_file(status)) {
      auto bytes = readFile(entry.path());
      description << ' ' << std::string(bytes.begin(), bytes.end());
    }
    // Keys are relative to the root, so trees in different places can be compared, as the kill
    // test does with the build tree and the installed bundle. The root directory has no entry, so
    // its own mode needs a separate check.
    entries[fs::relative(entry.path(), root).string()] = description.str();
  }
  return entries;
}

// Gives each test an old bundle inside a fresh temporary directory. The parent directory belongs
// to the test as well, because installations work beside the bundle and must tidy up there.
class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be an array that can be
    // changed.
    char pattern[] = "/tmp/pelmo-install-test-XXXXXX";
    root_ = ::mkdtemp(pattern);
    location_ = root_ / "Pelmo";
    writeFile(location_ / "pelmo-desktop", "#!/bin/sh\necho old\n", fs::perms(0755));
    // Without this marker file installBundle refuses the location.
    writeFile(location_ / std::string(kBundleMarker), "");
    writeFile(location_ / "share" / "data.txt", "old data");
    fs::permissions(location_, fs::perms(0755));
  }
  void TearDown() override { fs::remove_all(root_); }

  InstallOptions options() const {
    InstallOptions options;
    options.target = &config::kLinuxTarget;
    return options;
  }

  // A package of a new bundle made from a tree written here.
  std::vector<std::uint8_t> newPackage() {
    // The tree lies under root_, so TearDown removes it too. Call this once for each SetUp:
    // creating the link a second time would throw because it exists.
    const fs::path tree = root_ / "build" / "Pelmo";
    writeFile(tree / "pelmo-desktop", "#!/bin/sh\necho new\n", fs::perms(0755));
    writeFile(tree / std::string(kBundleMarker), "");
    writeFile(tree / "share" / "new.txt", "new data");
    // The target is relative, so the link still resolves after the tree has been unpacked and
    // moved elsewhere.
    fs::create_symlink("share/new.txt", tree / "link");
    auto packed = archive::packBundle(tree);
    EXPECT_TRUE(packed.ok());
    return packed.value();
  }

  // Nothing but the bundle itself is left beside it.
  void expectNoLeftovers() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    // The build directory is newPackage's own work, not something an installation left.
    std::erase(names, "build");
    EXPECT_EQ(names, std::vector<std::string>{"Pelmo"});
  }

  fs::path root_;
  fs::path location_;
};

// A killed installation leaves its unpack and backup directories beside the bundle; the next
// one sweeps them under its lock, and leaves alone what only looks like them.
TEST_F(Install, SweepsWhatAKilledInstallationLeftBeside) {
  writeFile(root_ / ".pelmo-unpack-AbC123" / "pelmo-desktop", "half", fs::perms(0755));
  fs::create_directories(root_ / ".pelmo-backup-XyZ789" / "current_app" / "share");
  // Without write permission on this directory, the old backup must still be swept away.
  fs::permissions(root_ / ".pelmo-backup-XyZ789" / "current_app" / "share", fs::perms(0500));
  writeFile(root_ / ".pelmo-unpack-note", "a file, not an unpack directory");
  // This link leads to the live bundle. A sweep that went by the name alone and followed it would
  // delete the files of the bundle being updated.
  fs::create_directory_symlink(location_, root_ / ".pelmo-unpack-link");

  auto installed = installBundle(newPackage(), location_, options());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_FALSE(fs::exists(root_ / ".pelmo-unpack-AbC123"));
  EXPECT_FALSE(fs::exists(root_ / ".pelmo-backup-XyZ789"));
  EXPECT_TRUE(fs::is_regular_file(root_ / ".pelmo-unpack-note"));
  EXPECT_TRUE(fs::is_symlink(root_ / ".pelmo-unpack-link"));
  // exists follows the link, so this also shows that the file it points to was installed.
  EXPECT_TRUE(fs::exists(location_ / "link"));
}

// One installation at a time: while one holds the lock (here the test, as a background
// installation would), another is refused and changes nothing; afterwards it goes ahead.
TEST_F(Install, AnInstallationUnderWayRefusesASecond) {
  // Taken before the lock so that the refused attempt can be compared with it; the lock is
  // released at the end of the inner block.
  const auto before = snapshot(location_);
  const auto package = newPackage();
  {
    auto held = InstallLock::acquire(location_);
    ASSERT_TRUE(held.ok()) << held.error();
    auto second = installBundle(package, location_, options());
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), kInstallInProgress);
    EXPECT_EQ(snapshot(location_), before);
    // The other package kind goes through the same lock, so the two kinds cannot run side by side.
    auto deb = installPackage(package, "", location_, "deb", options());
    EXPECT_EQ(deb.error(), kInstallInProgress);
  }
  // Another process holding the flock on the bundle's directory is refused the same way.
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // The lock is on the directory that contains the bundle, not on the bundle, which is itself
  // replaced during an installation.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  // The child inherits this descriptor along with its lock, but a flock belongs to the open file
  // description, so a separate open of the same directory still conflicts with it.
  const pid_t child = ::fork();
  // A test failure noted in the child would not reach the parent, so the answer travels as the
  // exit status, 0 for the expected refusal. Leaving with _exit skips TearDown, which would delete
  // the directory the parent still uses.
  if (child == 0) {
    auto other = InstallLock::acquire(location_);
    ::_exit(!other.ok() && other.error() == kInstallInProgress ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(fd);

  // The child has ended and fd is closed, so no descriptor keeps the flock any longer.
  auto installed = installBundle(package, location_, options());
  EXPECT_TRUE(installed.ok()) << installed.error();
}

TEST_F(Install, SharedArchives) {
  struct Case {
    const char* file;
    // Otherwise a part of the message, searched for with find, not the whole text.
    const char* error;  // nullptr: installs
  };
  const Case cases[] = {
      {"good-bundle.tar.gz", nullptr},
      {"path-dotdot.tar.gz", "parent-directory"},
      {"path-leading-dotdot.tar.gz", "parent-directory"},
      {"path-absolute.tar.gz", "absolute"},
      {"symlink-escape-relative.tar.gz", ""},
      {"not-gzip-plain-tar.tar.gz", "invalid gzip header"},
      {"not-gzip-text.tar.gz", "invalid gzip header"},
      {"truncated-half.tar.gz", ""},
      {"crc-mismatch.tar.gz", "fails the CRC-32 check"},
  };
  const fs::path archives = pelmo::testing::testDataPath("archives");
  for (const auto& c : cases) {
    // Each archive gets a fresh old bundle. TearDown has to come first, since SetUp overwrites
    // root_ and the directory before it would stay in /tmp.
    TearDown();
    SetUp();
    const auto before = snapshot(location_);
    auto installed = installBundle(readFile(archives / c.file), location_, options());
    if (!c.error) {
      ASSERT_TRUE(installed.ok()) << c.file << ": " << installed.error();
      EXPECT_TRUE(fs::is_regular_file(location_ / "Contents" / "Info.plist"));
      EXPECT_EQ(fs::status(location_ / "Contents" / "MacOS" / "foo").permissions() & fs::perms(0777), fs::perms(0755));
      EXPECT_FALSE(fs::exists(location_ / "pelmo-desktop")) << "the old bundle goes";
      // The archive replaces the old files, yet the marker must survive, or the next update of
      // this bundle would be refused.
      EXPECT_TRUE(fs::exists(location_ / std::string(kBundleMarker))) << "the marker stays";
      EXPECT_EQ(fs::status(location_).permissions() & fs::perms(0777), fs::perms(0755));
    } else {
      ASSERT_FALSE(installed.ok()) << c.file;
      EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.file << ": " << installed.error();
      // A refused or broken archive must leave the old bundle exactly as it was, even when the
      // fault shows up late in the data.
      EXPECT_EQ(snapshot(location_), before) << c.file;
    }
    expectNoLeftovers();
    // These are the places outside the bundle where the entries with absolute or parent-directory
    // paths would land. They are checked after every archive, not just after the ones that aim
    // there.
    EXPECT_FALSE(fs::exists("/tmp/evil-absolute.txt"));
    EXPECT_FALSE(fs::exists(root_ / "evil-dotdot.txt"));
    EXPECT_FALSE(fs::exists(root_ / "evil-leading-dotdot.txt"));
  }
}

TEST_F(Install, ReplacesTheBundleWholeWithLinksKept) {
  auto installed = installBundle(newPackage(), location_, options());
  ASSERT_TRUE(installed.ok()) << installed.error();
  EXPECT_EQ(fs::read_symlink(location_ / "link"), "share/new.txt");
  // This file belongs to the old bundle alone. If it were still there, the trees would have been
  // merged instead of swapped.
  EXPECT_FALSE(fs::exists(location_ / "share" / "data.txt"));
  auto script = readFile(location_ / "pelmo-desktop");
  EXPECT_EQ(std::string(script.begin(), script.end()), "#!/bin/sh\necho new\n");
  expectNoLeftovers();
}

TEST_F(Install, RefusesLocationsThatAreNotTheBundle) {
  fs::remove(location_ / std::string(kBundleMarker));
  auto unmarked = installBundle(newPackage(), location_, options());
  ASSERT_FALSE(unmarked.ok());
  EXPECT_NE(unmarked.error().find("marker"), std::string::npos) << unmarked.error();
  EXPECT_TRUE(fs::exists(location_ / "pelmo-desktop"));

  // Just the check is called here, so nothing is installed into the real directories. The form
  // with a trailing slash must be recognised as the same directory as the one without.
  for (const char* system : {"/usr/bin", "/usr/local/bin", "/", "/opt", "/usr/bin/"}) {
    auto refused = checkInstallLocation(system);
    ASSERT_FALSE(refused.ok()) << system;
    EXPECT_NE(refused.error().find("system directory"), std::string::npos) << refused.error();
  }
}

// Where this user may not replace the bundle, the package is unpacked once to check that it
// is the announced version, and then handed to the install helper; a package of another
// version never reaches it.
TEST_F(Install, AClosedBundleGoesToTheHelperOnlyWithTheAnnouncedVersion) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to become another user";
  newPackage();
  writeFile(root_ / "build" / "Pelmo" / std::string(kBundleMarker), "1.2.0\n");
  const auto package = archive::packBundle(root_ / "build" / "Pelmo").value();
  fs::permissions(root_, fs::perms(0755));
  const auto before = snapshot(location_);
  struct Case {
    const char* announced;
    int status;  // 0: handed to the helper with the package; 1: refused before it
  };
  for (const Case c : {Case{"1.2.0", 0}, Case{"1.3.0", 1}}) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      InstallOptions closed = options();
      closed.expectedVersion = c.announced;
      bool handed = false;
      closed.privilegedInstall = [&](std::span<const std::uint8_t> bytes, std::string_view signature,
                                     const fs::path& location, const InstallOptions&) -> Result<void> {
        handed = bytes.size() == package.size() && signature == "the signature" && location == location_;
        return {};
      };
      auto installed = installBundle(package, location_, closed, "the signature");
      if (!installed) {
        const bool mismatch = installed.error() == versionMismatchText("1.2.0", c.announced);
        ::_exit(mismatch ? 1 : 4);
      }
      ::_exit(handed ? 0 : 5);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << c.announced;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.announced;
    EXPECT_EQ(snapshot(location_), before) << c.announced;
  }
}

// A process killed at any step leaves either the whole old bundle or the whole new one.
TEST_F(Install, KilledAtEachStepLeavesOneCompleteBundle) {
  const auto package = newPackage();
  // Both the package and this snapshot are taken before the loop, since the first TearDown deletes
  // the build tree.
  const auto newTree = snapshot(root_ / "build" / "Pelmo");
  for (InstallStep step : {InstallStep::Checked, InstallStep::Unpacked, InstallStep::Swapped, InstallStep::Touched,
                           InstallStep::CleanedUp}) {
    TearDown();
    SetUp();
    const auto before = snapshot(location_);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      InstallOptions killing = options();
      // The hook runs inside the child as each step is reached. SIGKILL cannot be caught, so no
      // destructor or clean-up code gets a chance to repair the bundle.
      killing.stepHook = [step](InstallStep reached) {
        if (reached == step) ::raise(SIGKILL);
      };
      auto result = installBundle(package, location_, killing);
      ::_exit(result.ok() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // If the step were never reached, the child would exit normally and fail here, so a step that
    // is skipped cannot pass unnoticed.
    ASSERT_TRUE(WIFSIGNALED(status)) << installStepName(step);
    const auto after = snapshot(location_);
    const bool isOld = after == before;
    const bool isNew = after == newTree;
    EXPECT_TRUE(isOld || isNew) << "killed at " << installStepName(step);
    // The swap is the turning point: a kill at the two steps before it leaves the old bundle, and
    // from Swapped on the new one is in place.
    if (step == InstallStep::Checked || step == InstallStep::Unpacked) EXPECT_TRUE(isOld);
    else EXPECT_TRUE(isNew);
  }
}

TEST(PrivilegedMoveScript, QuotesPathsForShellAndAppleScript) {
  EXPECT_EQ(shellQuote("/Applications/Pelmo.app"), "'/Applications/Pelmo.app'");
  // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
  // quote is added and the quoting is opened again.
  EXPECT_EQ(shellQuote("it's"), "'it'\\''s'");
  EXPECT_EQ(privilegedMoveAppleScript("/tmp/u", "/Applications/Pelmo.app"),
            "do shell script \"rm -rf '/Applications/Pelmo.app' && mv -f '/tmp/u' '/Applications/Pelmo.app'\" with "
            "administrator privileges");
  // Two layers apply in turn. Shell quoting comes first, then AppleScript escaping doubles the
  // backslash it produced and puts one before the double quote in the other path.
  EXPECT_EQ(privilegedMoveAppleScript("/tmp/a\"b", "/x/it's"),
            "do shell script \"rm -rf '/x/it'\\\\''s' && mv -f '/tmp/a\\\"b' '/x/it'\\\\''s'\" with administrator "
            "privileges");
}

}  // namespace
}  // namespace pelmo::update
