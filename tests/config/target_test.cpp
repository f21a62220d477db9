#include <pelmo/config/target.h>

#include <gtest/gtest.h>

#include <string>

namespace pelmo::config {
namespace {

TEST(TargetConstants, LinuxRow) {
  const TargetConstants& t = kLinuxTarget;
  EXPECT_EQ(t.platform, "linux");
  EXPECT_EQ(t.arch, "x86_64");
  EXPECT_EQ(t.updaterOs, "linux");
  EXPECT_EQ(t.bundleKind, "app");
  EXPECT_EQ(t.updaterPlatformKeys[0], "linux-x86_64-app");
  EXPECT_EQ(t.updaterPlatformKeys[1], "linux-x86_64");
  EXPECT_EQ(t.systemOpener, "/usr/bin/xdg-open");
  EXPECT_EQ(t.searchPathOpener, "xdg-open");
  EXPECT_EQ(t.openWithStyle, OpenWithStyle::RunProgram);
  EXPECT_EQ(t.perUserTempDirSource, PerUserTempDirSource::XdgRuntimeDir);
  EXPECT_EQ(t.fallbackTempDir, "/tmp");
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
  EXPECT_EQ(t.updaterPlatformKeys[0], "darwin-x86_64-app");
  EXPECT_EQ(t.updaterPlatformKeys[1], "darwin-x86_64");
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
  EXPECT_EQ(b.inlineJsonMax, 8191);
  EXPECT_EQ(b.inlineBytesMax, 1023);
  EXPECT_FALSE(b.evaluatedBytesAsBase64);
}

// Both rows keep the platform keys in the "<os>-<arch>-<bundle>", "<os>-<arch>" form.
TEST(TargetConstants, PlatformKeysFollowTheRowsOwnValues) {
  for (const TargetConstants* t : {&kLinuxTarget, &kMacosTarget}) {
    const std::string osArch = std::string(t->updaterOs) + "-" + std::string(t->arch);
    EXPECT_EQ(t->updaterPlatformKeys[0], osArch + "-" + std::string(t->bundleKind));
    EXPECT_EQ(t->updaterPlatformKeys[1], osArch);
    EXPECT_EQ(t->systemOpener.substr(t->systemOpener.rfind('/') + 1),
              t->searchPathOpener);
  }
}

TEST(TargetConstants, LinuxBuildUsesLinuxRow) { EXPECT_EQ(&currentTarget(), &kLinuxTarget); }

}  // namespace
}  // namespace pelmo::config
