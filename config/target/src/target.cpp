#include <pelmo/config/target.h>

namespace pelmo::config {

const TargetConstants kLinuxTarget{
    .platform = "linux",
    .arch = "x86_64",
    .updaterOs = "linux",
    .bundleKind = "app",
    .updaterPlatformKeys = {"linux-x86_64-app", "linux-x86_64"},
    .systemOpener = "/usr/bin/xdg-open",
    .searchPathOpener = "xdg-open",
    .openWithStyle = OpenWithStyle::RunProgram,
    .openWithAppFlag = "",
    .perUserTempDirSource = PerUserTempDirSource::XdgRuntimeDir,
    .fallbackTempDir = "/tmp",
    .bundleExecutableDirSuffix = "",
    .bundleContentsDirName = "",
    .bundleExecutableDirName = "",
    .bundleInfoFile = "",
    .bundleExecutableKey = "",
    .touchProgram = "touch",
    .pathSeparator = "/",
    .pathDelimiter = ":",
    // WebKitGTK 2.50. MEASURED_LINUX_RULES
    .bridgeTransport =
        {
            .channelJsonMax = 128 * 1024,
            .channelBytesMax = 2048,
            .repliesByMessageReply = true,
            .replyJsonMax = 4 * 1024 * 1024,
            .replyBytesMax = 64 * 1024,
            .inlineJsonMax = 4 * 1024 * 1024,
            .inlineBytesMax = 4 * 1024 * 1024,
            .evaluatedBytesAsBase64 = true,
        },
};

const TargetConstants kMacosTarget{
    .platform = "macos",
    .arch = "x86_64",
    .updaterOs = "darwin",
    .bundleKind = "app",
    .updaterPlatformKeys = {"darwin-x86_64-app", "darwin-x86_64"},
    .systemOpener = "/usr/bin/open",
    .searchPathOpener = "open",
    .openWithStyle = OpenWithStyle::LauncherAppFlag,
    .openWithAppFlag = "-a",
    .perUserTempDirSource = PerUserTempDirSource::Confstr,
    .fallbackTempDir = "/tmp",
    .bundleExecutableDirSuffix = "Contents/MacOS",
    .bundleContentsDirName = "Contents",
    .bundleExecutableDirName = "MacOS",
    .bundleInfoFile = "Info.plist",
    .bundleExecutableKey = "CFBundleExecutable",
    .touchProgram = "touch",
    .pathSeparator = "/",
    .pathDelimiter = ":",
    // The scheme first; channel messages of JSON text over 8,191 bytes or of 1,024 bytes or
    // more fetched; answers to channel calls evaluated.
    .bridgeTransport =
        {
            .channelJsonMax = kBridgeNever,
            .channelBytesMax = kBridgeNever,
            .repliesByMessageReply = false,
            .replyJsonMax = kBridgeNever,
            .replyBytesMax = kBridgeNever,
            .inlineJsonMax = 8191,
            .inlineBytesMax = 1023,
            .evaluatedBytesAsBase64 = false,
        },
};

const TargetConstants& currentTarget() {
#if defined(__APPLE__)
  return kMacosTarget;
#else
  return kLinuxTarget;
#endif
}

}  // namespace pelmo::config
