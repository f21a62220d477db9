#include <pelmo/config/target.h>

namespace pelmo::config {

const std::array<OpenWithProgram, 12>& openWithPrograms() {
  // On Debian `open` is the alternative for openvt and Firefox is packaged as firefox-esr.
  static constexpr std::array<OpenWithProgram, 12> kPrograms{{
      {"open", "open", {"xdg-open", ""}, "", false},
      {"start", "start", {"xdg-open", ""}, "", false},
      {"xdg-open", "xdg-open", {"xdg-open", ""}, "", false},
      {"gio", "gio", {"gio", ""}, "open", false},
      {"gnome-open", "gnome-open", {"gnome-open", ""}, "", false},
      {"kde-open", "kde-open", {"kde-open", ""}, "", false},
      {"wslview", "wslview", {"", ""}, "", false},
      {"firefox", "Firefox", {"firefox", "firefox-esr"}, "", true},
      {"chrome", "Google Chrome", {"google-chrome-stable", "google-chrome"}, "", true},
      {"google chrome", "Google Chrome", {"google-chrome-stable", "google-chrome"}, "", true},
      {"chromium", "Chromium", {"chromium", ""}, "", true},
      {"safari", "Safari", {"", ""}, "", false},
  }};
  return kPrograms;
}

const TargetConstants kLinuxTarget{
    .platform = "linux",
    .arch = "x86_64",
    .updaterOs = "linux",
    .bundleKind = "app",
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
    // Measured on WebKitGTK 2.50 with `pelmo_bridge_sweep_bench 12 paths` (the bridge held to each
    // path in turns; each figure is the other path's time over the message channel's, median per
    // turn): calls with JSON payloads are faster over the channel up to 128 KiB (1.09x at 128 KiB,
    // 0.89x at 256 KiB), with bytes up to 32 KiB (1.06x at 32 KiB, 0.81x at 64 KiB), as the
    // channel carries bytes as base64 text; answers in the message's reply beat fetching them at
    // every size for JSON (1.24x at 4 MiB) and up to 1 MiB for bytes (1.05x at 1 MiB, 0.78x at 2 MiB);
    // evaluated channel messages beat fetched ones at every size (2.5x for JSON and 1.2x for bytes
    // at 4 MiB). Above 4 MiB, the largest size measured, answers and channel messages are fetched.
    // A second run on a loaded machine (8 turns) put the same crossovers at the same sizes (JSON
    // 1.00x at 128 KiB, 0.83x at 256 KiB; bytes 1.11x at 32 KiB, 0.71x at 64 KiB); fetched bytes
    // answers came level at 1 MiB (0.89x [0.72, 1.04]) and ahead at 2 MiB (0.83x).
    .bridgeTransport =
        {
            .channelJsonMax = 128 * 1024,
            .channelBytesMax = 32 * 1024,
            .repliesByMessageReply = true,
            .replyJsonMax = 4 * 1024 * 1024,
            .replyBytesMax = 1024 * 1024,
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
