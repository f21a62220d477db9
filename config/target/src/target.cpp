#include <pelmo/config/target.h>

namespace pelmo::config {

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
