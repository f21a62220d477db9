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
};

const TargetConstants& currentTarget() {
#if defined(__APPLE__)
  return kMacosTarget;
#else
  return kLinuxTarget;
#endif
}

}  // namespace pelmo::config
