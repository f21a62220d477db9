/*
 * Pins the per-platform constants and the marker that tells a running executable how it was
 * packaged. Both platform rows are plain data, so the macOS row is checked on Linux as well. The
 * marker is tested at two levels: first the decoding of a nine-byte field, then reading and
 * rewriting it inside a full executable image, for which the test uses its own program file.
 */
#include <pelmo/config/bundle_kind.h>
#include <pelmo/config/target.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pelmo::config {
namespace {

TEST(TargetConstants, LinuxRow) {
  const TargetConstants& t = kLinuxTarget;
  EXPECT_EQ(t.platform, "linux");
  EXPECT_EQ(t.arch, "x86_64");
  EXPECT_EQ(t.updaterOs, "linux");
  EXPECT_EQ(t.bundleKind, "app");
  // The key naming the bundle kind comes first and the general one second. Only the first changes
  // with the kind, as the deb line shows.
  EXPECT_EQ(updaterPlatformKeys(t, "app"), (std::array<std::string, 2>{"linux-x86_64-app", "linux-x86_64"}));
  EXPECT_EQ(updaterPlatformKeys(t, "deb"), (std::array<std::string, 2>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(t.systemOpener, "/usr/bin/xdg-open");
  EXPECT_EQ(t.searchPathOpener, "xdg-open");
  EXPECT_EQ(t.openWithStyle, OpenWithStyle::RunProgram);
  EXPECT_EQ(t.perUserTempDirSource, PerUserTempDirSource::XdgRuntimeDir);
  EXPECT_EQ(t.fallbackTempDir, "/tmp");
  // These bundle fields are empty here and filled in the macOS row.
  EXPECT_TRUE(t.bundleExecutableDirSuffix.empty());
  EXPECT_TRUE(t.bundleInfoFile.empty());
  EXPECT_EQ(t.pathSeparator, "/");
  EXPECT_EQ(t.pathDelimiter, ":");
}

TEST(TargetConstants, MacosRow) {
  const TargetConstants& t = kMacosTarget;
  EXPECT_EQ(t.platform, "macos");
  EXPECT_EQ(t.arch, "x86_64");
  EXPECT_EQ(t.updaterOs, "darwin");
  EXPECT_EQ(t.bundleKind, "app");
  // The keys are built from updaterOs, so they begin with darwin although the platform is called
  // macos.
  EXPECT_EQ(updaterPlatformKeys(t, "app"), (std::array<std::string, 2>{"darwin-x86_64-app", "darwin-x86_64"}));
  EXPECT_EQ(t.systemOpener, "/usr/bin/open");
  EXPECT_EQ(t.searchPathOpener, "open");
  EXPECT_EQ(t.openWithStyle, OpenWithStyle::LauncherAppFlag);
  EXPECT_EQ(t.openWithAppFlag, "-a");
  EXPECT_EQ(t.perUserTempDirSource, PerUserTempDirSource::Confstr);
  EXPECT_EQ(t.fallbackTempDir, "/tmp");
  EXPECT_EQ(t.bundleExecutableDirSuffix, "Contents/MacOS");
  EXPECT_EQ(t.bundleContentsDirName, "Contents");
  EXPECT_EQ(t.bundleExecutableDirName, "MacOS");
  EXPECT_EQ(t.bundleInfoFile, "Info.plist");
  EXPECT_EQ(t.bundleExecutableKey, "CFBundleExecutable");
  EXPECT_EQ(t.touchProgram, "touch");
  // The bridge as specified: the scheme first, answers evaluated, channel messages of JSON text
  // over 8,191 bytes or of 1,024 bytes or more fetched, bytes written as their values.
  const BridgeTransportRules& b = t.bridgeTransport;
  EXPECT_EQ(b.channelJsonMax, kBridgeNever);
  EXPECT_EQ(b.channelBytesMax, kBridgeNever);
  EXPECT_FALSE(b.repliesByMessageReply);
  // Both limits are inclusive: JSON text of 8,191 bytes still goes inline and 8,192 is fetched;
  // for bytes the step is from 1,023 to 1,024.
  EXPECT_EQ(b.inlineJsonMax, 8191);
  EXPECT_EQ(b.inlineBytesMax, 1023);
  EXPECT_FALSE(b.evaluatedBytesAsBase64);
}

TEST(TargetConstants, TheSearchPathOpenerIsTheSystemOpenersName) {
  for (const TargetConstants* t : {&kLinuxTarget, &kMacosTarget}) {
    // For /usr/bin/xdg-open the last slash is at index 8, so the name starts at 9.
    EXPECT_EQ(t->systemOpener.substr(t->systemOpener.rfind('/') + 1), t->searchPathOpener);
  }
}

TEST(BundleKind, TheMarkerFieldNamesAKnownKindOrFallsBack) {
  // The explicit length 9 keeps the zero padding, which a plain literal would cut off. "debx"
  // shows that the whole name must match, not just its start.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {std::string_view("deb\0\0\0\0\0\0", 9), "deb"},      {std::string_view("appimage\0", 9), "appimage"},
      {std::string_view("nsis\0\0\0\0\0", 9), "nsis"},       {"untouched", "app"},
      {std::string_view("debx\0\0\0\0\0", 9), "app"},        {std::string_view("\0\0\0\0\0\0\0\0\0", 9), "app"},
  };
  for (const auto& [field, kind] : cases) {
    // A span of fixed extent requires a count equal to that extent, so every field above must be
    // exactly nine bytes long.
    EXPECT_EQ(bundleKindFromField(std::span<const char, kBundleKindFieldSize>(field.data(), 9), "app"), kind) << field;
  }
  // This test program's own marker is untouched.
  EXPECT_EQ(runningBundleKind(kLinuxTarget), "app");
  // Both rows name app as their bundle kind, so the fallback is the same for each.
  EXPECT_EQ(runningBundleKind(kMacosTarget), "app");
}

TEST(BundleKind, ThePackagingStepRewritesTheOneMarkerOfAnExecutable) {
  // On Linux this path leads to the file of the running program. The rewriting below happens on
  // the copy in memory, and the file stays as it is.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(readBundleKindMarker(bytes, "app").value(), "app");
  ASSERT_TRUE(writeBundleKindMarker(bytes, "deb").ok());
  EXPECT_EQ(readBundleKindMarker(bytes, "app").value(), "deb");
  ASSERT_TRUE(writeBundleKindMarker(bytes, "appimage").ok()) << "a marked executable can be marked again";
  EXPECT_EQ(readBundleKindMarker(bytes, "app").value(), "appimage");
  // A kind outside the known set is refused with an error that names it.
  EXPECT_EQ(writeBundleKindMarker(bytes, "zip").error(), "unknown bundle kind `zip`");

  std::vector<std::uint8_t> twice = bytes;
  // Two copies of the image hold two markers, and the write is refused because it could not tell
  // which one counts.
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_NE(writeBundleKindMarker(twice, "deb").error().find("found 2"), std::string::npos);
  std::vector<std::uint8_t> none(1000, 'x');
  EXPECT_NE(readBundleKindMarker(none, "app").error().find("found 0"), std::string::npos);
}

// Compares addresses: currentTarget must return the shared row itself, not an equal copy.
TEST(TargetConstants, LinuxBuildUsesLinuxRow) { EXPECT_EQ(&currentTarget(), &kLinuxTarget); }

}  // namespace
}  // namespace pelmo::config
