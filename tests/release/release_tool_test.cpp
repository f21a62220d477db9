// The publishing tool run as a program: a bundle packed, signed with the tool's own signer
// and with minisign, verified, unpacked and described in a manifest the updater reads.
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <pelmo/config/bundle_kind.h>
#include <pelmo/testing/test_data.h>
#include <pelmo/update/check_rules.h>
#include <pelmo/update/installer.h>
#include <pelmo/update/helper_install.h>
#include <pelmo/update/manifest.h>

namespace {
namespace fs = std::filesystem;

struct Run {
  // Exit code of the shell that ran the command, or -1 when the pipe could not be opened or the
  // shell ended without exiting normally; the tests expect 0, 1 or 2, so -1 cannot pass for one of
  // them.
  int status;
  std::string output;  // standard output and error
};

// The command goes through the shell, so arguments follow its quoting rules and may carry
// redirections. The appended `2>&1` binds to the last simple command only; a caller that redirects
// for itself wraps its command in braces, so that its own redirection is applied inside and this
// one outside.
Run run(const std::string& command) {
  Run result{-1, {}};
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  while (std::size_t got = std::fread(buffer.data(), 1, buffer.size(), pipe)) result.output.append(buffer.data(), got);
  // Closing comes after the read loop has reached the end of the output: a child still writing to
  // a closed pipe would be stopped by SIGPIPE. pclose waits for the shell and returns a wait
  // status, which has to be unpacked before it can be compared with an exit code.
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Takes the text by value because it strips the trailing line ends from it. Without a line end
// left, rfind gives npos and npos + 1 wraps to 0, so the whole text is returned: "a\nb\n" gives
// "b", and "b" gives "b".
std::string lastLine(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

class ReleaseTool : public ::testing::Test {
 protected:
  // Builds a small bundle with one of each thing an archive has to preserve: an executable, a
  // plain file in a subdirectory and a symbolic link. The unpack test compares the mode and the
  // link target against what is set here.
  void SetUp() override {
    // An array, not a pointer to a literal, since mkdtemp writes the chosen name over the X
    // characters.
    char pattern[] = "/tmp/pelmo-release-test-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    bundle_ = dir_ / "Pelmo";
    fs::create_directories(bundle_ / "share");
    // The unnamed stream is destroyed at the end of the statement, so the content is on file
    // before the mode is changed and before a test packs it.
    std::ofstream(bundle_ / "pelmo-desktop") << "#!/bin/sh\necho 1.1.0\n";
    fs::permissions(bundle_ / "pelmo-desktop", fs::perms(0755));
    std::ofstream(bundle_ / "share" / "notes.txt") << "notas";
    // The target is relative to the link's own directory, so the link still resolves after the
    // bundle is unpacked somewhere else.
    fs::create_symlink("share/notes.txt", bundle_ / "notes");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The arguments are pasted into a shell command as they stand; a value with spaces needs its own
  // quotes, as `--notes 'Nuevas funciones'` has.
  std::string tool(const std::string& args) { return std::string(PELMO_BINARY_DIR) + "/tools/pelmo-release/pelmo-release " + args; }
  std::string path(const char* name) { return (dir_ / name).string(); }

  fs::path dir_;
  fs::path bundle_;
};

TEST_F(ReleaseTool, PublishesAnUpdateFromStartToEnd) {
  ASSERT_EQ(run(tool("pack " + bundle_.string() + " " + path("pelmo.tar.gz"))).status, 0);
  // The marker is looked for in the source directory, not in the archive: pack changes the bundle
  // it is given.
  EXPECT_TRUE(fs::exists(bundle_ / std::string(pelmo::update::kBundleMarker))) << "pack adds the marker";

  auto keys = run(tool("keygen " + path("key.pub") + " " + path("key.sec")));
  ASSERT_EQ(keys.status, 0) << keys.output;
  // The key is the last word of the last line keygen prints: one past the final space, up to the
  // end.
  const std::string pubkey = lastLine(keys.output).substr(lastLine(keys.output).rfind(' ') + 1);

  auto signed_ = run(tool("sign " + path("key.sec") + " " + path("pelmo.tar.gz")));
  ASSERT_EQ(signed_.status, 0) << signed_.output;
  const std::string signature = lastLine(signed_.output);

  auto good = run(tool("verify " + pubkey + " " + signature + " " + path("pelmo.tar.gz")));
  EXPECT_EQ(good.status, 0) << good.output;
  // The real minisign tool accepts what the tool signed.
  auto minisign = run("minisign -Vm " + path("pelmo.tar.gz") + " -p " + path("key.pub"));
  EXPECT_EQ(minisign.status, 0) << minisign.output;

  // One added byte leaves key and signature as they were, so the failure below can come from the
  // content alone. The archive stays altered from here on, which is why the checks that must
  // succeed stand above.
  std::ofstream(path("pelmo.tar.gz"), std::ios::app) << "x";
  auto tampered = run(tool("verify " + pubkey + " " + signature + " " + path("pelmo.tar.gz")));
  EXPECT_EQ(tampered.status, 1);
  EXPECT_EQ(tampered.output, "The signature verification failed\n");
  // The quotes hand the tool an empty first argument; without them the shell would drop it and the
  // signature would move into the key's place.
  auto empty = run(tool("verify '' " + signature + " " + path("pelmo.tar.gz")));
  EXPECT_EQ(empty.output, "Invalid encoding in minisign data\n");
}

TEST_F(ReleaseTool, SignsWithMinisignAndUnpacksLikeTheInstaller) {
  ASSERT_EQ(run(tool("pack " + bundle_.string() + " " + path("pelmo.tar.gz"))).status, 0);
  // `-W` creates the key without a password, so neither this call nor the later signing has to
  // prompt for one.
  ASSERT_EQ(run("minisign -G -W -p " + path("mk.pub") + " -s " + path("mk.sec")).status, 0);
  auto signed_ = run(tool("sign --with-minisign " + path("mk.sec") + " " + path("pelmo.tar.gz")));
  ASSERT_EQ(signed_.status, 0) << signed_.output;
  // The base64 text covers the whole key file, its comment line included, and `-w0` keeps it on
  // one line. This is the second form of key file that verify takes after `@`.
  std::ofstream(path("mk.pub.b64")) << run("base64 -w0 " + path("mk.pub")).output;
  auto good = run(tool("verify @" + path("mk.pub.b64") + " " + lastLine(signed_.output) + " " + path("pelmo.tar.gz")));
  EXPECT_EQ(good.status, 0) << good.output;

  ASSERT_EQ(run(tool("unpack " + path("pelmo.tar.gz") + " " + path("out"))).status, 0);
  // Compares the stored link text, not the file it leads to, so a link rewritten to an absolute
  // path would fail here.
  EXPECT_EQ(fs::read_symlink(dir_ / "out" / "notes"), "share/notes.txt");
  EXPECT_EQ(fs::status(dir_ / "out" / "pelmo-desktop").permissions() & fs::perms(0777), fs::perms(0755));
  EXPECT_NE(run(tool("unpack " + path("pelmo.tar.gz") + " " + path("out"))).status, 0) << "the directory must be new";

  const std::string evil = pelmo::testing::testDataPath("archives/path-dotdot.tar.gz").string();
  auto refused = run(tool("unpack " + evil + " " + path("evil")));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find("parent-directory"), std::string::npos) << refused.output;
  // A refused archive must not leave its destination behind, not even as an empty directory.
  EXPECT_FALSE(fs::exists(dir_ / "evil"));

  const std::string corrupt = pelmo::testing::testDataPath("archives/crc-mismatch.tar.gz").string();
  auto crc = run(tool("unpack " + corrupt + " " + path("corrupt")));
  EXPECT_EQ(crc.status, 1);
  EXPECT_EQ(crc.output, "The package is corrupt: its gzip data fails the CRC-32 check\n");
  EXPECT_FALSE(fs::exists(dir_ / "corrupt"));
}

TEST_F(ReleaseTool, ManifestIsReadByTheUpdater) {
  ASSERT_EQ(run(tool("pack " + bundle_.string() + " " + path("pelmo.tar.gz"))).status, 0);
  ASSERT_EQ(run(tool("keygen " + path("key.pub") + " " + path("key.sec"))).status, 0);
  ASSERT_EQ(run(tool("sign " + path("key.sec") + " " + path("pelmo.tar.gz"))).status, 0);
  auto made = run(tool("manifest --version 1.1.0 --notes 'Nuevas funciones' --pub-date 2026-12-18T10:00:00Z "
                       "--rollout 25 --platform linux-x86_64=https://updates.pelmo.app/pelmo-1.1.0.tar.gz@" +
                       path("pelmo.tar.gz.minisig")));
  ASSERT_EQ(made.status, 0) << made.output;
  auto manifest = pelmo::update::readManifest(pelmo::host::Json::parse(made.output));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  auto package = pelmo::update::selectPackage(*manifest, std::nullopt, pelmo::config::updaterPlatformKeys(pelmo::config::kLinuxTarget, "app"));
  ASSERT_TRUE(package.ok());
  EXPECT_EQ(package->url.href(), "https://updates.pelmo.app/pelmo-1.1.0.tar.gz");
  EXPECT_EQ(manifest->version.toString(), "1.1.0");
  EXPECT_EQ(manifest->rollout, 25.0);
  // The marker pack added names the package's version, which the installer checks.
  EXPECT_EQ(pelmo::update::bundleMarkerVersion(bundle_), PELMO_VERSION);
  auto refused = run(tool("manifest --version 1.1.0 --rollout 101 --app https://x.test/p@" + path("pelmo.tar.gz.minisig")));
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.output, "pelmo-release: --rollout takes a share from 0 to 100, not `101`\n");
}

TEST_F(ReleaseTool, VerifyReadsKeyAndSignatureFilesAsKeygenAndSignWriteThem) {
  // The key file does not exist yet, so the tool fails with 1, the code for work that failed, not
  // 2 for a wrong call. The same command must succeed once keygen has run.
  ASSERT_EQ(run(tool("pack --sign " + path("key.sec") + " " + bundle_.string() + " " + path("pelmo.tar.gz"))).status, 1)
      << "no key yet";
  ASSERT_EQ(run(tool("keygen " + path("key.pub") + " " + path("key.sec"))).status, 0);
  auto packed = run(tool("pack --sign " + path("key.sec") + " " + bundle_.string() + " " + path("pelmo.tar.gz")));
  ASSERT_EQ(packed.status, 0) << packed.output;
  ASSERT_TRUE(fs::exists(path("pelmo.tar.gz.minisig"))) << "pack --sign signs as sign does";

  // Both values are read from files here, with the comment lines keygen and sign put in them,
  // whereas the first test passes the bare text taken from their output.
  auto files = run(tool("verify @" + path("key.pub") + " @" + path("pelmo.tar.gz.minisig") + " " + path("pelmo.tar.gz")));
  EXPECT_EQ(files.status, 0) << files.output;
  std::ofstream(path("notes.txt")) << "not a key\n";
  auto wrong = run(tool("verify @" + path("notes.txt") + " @" + path("pelmo.tar.gz.minisig") + " " + path("pelmo.tar.gz")));
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.output, "pelmo-release: `" + path("notes.txt") +
                              "` is not a minisign public key file (as keygen and sign write them, beginning with "
                              "\"untrusted comment:\") nor the base64 text of one\n");
}

TEST_F(ReleaseTool, ManifestWritesTheDebKeyAndWarnsOfKeysNoUpdaterAsksFor) {
  ASSERT_EQ(run(tool("pack " + bundle_.string() + " " + path("pelmo.tar.gz"))).status, 0);
  ASSERT_EQ(run(tool("keygen " + path("key.pub") + " " + path("key.sec"))).status, 0);
  ASSERT_EQ(run(tool("sign " + path("key.sec") + " " + path("pelmo.tar.gz"))).status, 0);
  const std::string sig = path("pelmo.tar.gz.minisig");
  // Braces: the warnings on standard error stay out of the manifest read here.
  auto made = run("{ " + tool("manifest --version 1.1.0 --deb https://u.test/pelmo-desktop_1.1.0_amd64.deb@" + sig +
                              " --app http://u.test/pelmo-1.1.0.tar.gz@" + sig + " --platform linux-amd64=https://u.test/x@" +
                              sig + " 2>/dev/null; }"));
  ASSERT_EQ(made.status, 0) << made.output;
  auto manifest = pelmo::update::readManifest(pelmo::host::Json::parse(made.output));
  ASSERT_TRUE(manifest.ok()) << manifest.error();
  // Three entries share one signature file, so only the URL tells which of them was chosen.
  auto deb = pelmo::update::selectPackage(*manifest, std::nullopt, pelmo::config::updaterPlatformKeys(pelmo::config::kLinuxTarget, "deb"));
  ASSERT_TRUE(deb.ok()) << deb.error();
  EXPECT_EQ(deb->url.href(), "https://u.test/pelmo-desktop_1.1.0_amd64.deb");

  // The mirror of the call above: standard output is dropped and the warnings are kept. Without
  // the braces the command would end in `>/dev/null 2>&1`, which sends the warnings to /dev/null
  // as well.
  auto warned = run("{ " + tool("manifest --version 1.1.0 --app http://u.test/p.tar.gz@" + sig +
                                " --platform linux-amd64=https://u.test/x@" + sig + " >/dev/null; }"));
  EXPECT_NE(warned.output.find("warning: `http://u.test/p.tar.gz` is not an https URL"), std::string::npos) << warned.output;
  EXPECT_NE(warned.output.find("warning: no updater asks for the platform key `linux-amd64`"), std::string::npos)
      << warned.output;
  EXPECT_EQ(warned.output.find("`linux-x86_64-app`"), std::string::npos) << "a key the updater asks for is fine";
}

TEST_F(ReleaseTool, WithoutArgumentsItPrintsTheUsageAndFails) {
  auto bare = run(tool(""));
  EXPECT_EQ(bare.status, 2);
  // Searching backwards from position 0 can match only at the start, so this asks whether the
  // output begins with the usage line.
  EXPECT_EQ(bare.output.rfind("usage: pelmo-release COMMAND", 0), 0u) << bare.output;
  auto unknown = run(tool("publish"));
  EXPECT_EQ(unknown.status, 2);
  // A package name with an ending other than the archive's counts as a wrong call, hence 2,
  // although the bundle itself is fine.
  auto wrongPackage = run(tool("pack " + bundle_.string() + " " + path("pelmo.zip")));
  EXPECT_EQ(wrongPackage.status, 2);
}

}  // namespace
