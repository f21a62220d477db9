#pragma once
// The constants that differ between the operating systems this program is built for, in one
// table. The Linux build runs with kLinuxTarget; kMacosTarget keeps the macOS values so the
// code reading them can be tested with both rows.

#include <array>
#include <string_view>

namespace pelmo::config {

// Where the per-user temporary directory comes from when TMPDIR is not set.
enum class PerUserTempDirSource {
  XdgRuntimeDir,  // $XDG_RUNTIME_DIR
  Confstr,        // confstr(_CS_DARWIN_USER_TEMP_DIR)
};

// How the shell service opens a text with a named program.
enum class OpenWithStyle {
  RunProgram,       // run the program itself with the text as its one argument
  LauncherAppFlag,  // run the system opener with the text, the flag and the application name
};

struct TargetConstants {
  std::string_view platform;  // AppInfo platform, bridge OS name: "linux" | "macos"
  std::string_view arch;      // "x86_64"
  std::string_view updaterOs;   // update target / platform-key OS: "linux" | "darwin"
  // "{{bundle_type}}" and platform keys when the executable's marker names no other kind
  // (pelmo/config/bundle_kind.h): "app".
  std::string_view bundleKind;

  std::string_view systemOpener;      // absolute path of the system opener
  std::string_view searchPathOpener;  // opener looked up on PATH (receipt printing)
  OpenWithStyle openWithStyle;
  std::string_view openWithAppFlag;  // "-a" on macOS, empty where unused

  PerUserTempDirSource perUserTempDirSource;
  std::string_view fallbackTempDir;  // "/tmp"

  // Application bundle layout: <bundle>/<contents>/<executableDir>/<executable>.
  // Empty on targets without bundles: the install location is the executable's directory.
  std::string_view bundleExecutableDirSuffix;  // "Contents/MacOS"
  std::string_view bundleContentsDirName;      // "Contents"
  std::string_view bundleExecutableDirName;    // "MacOS"
  std::string_view bundleInfoFile;             // "Info.plist"
  std::string_view bundleExecutableKey;        // "CFBundleExecutable"
  std::string_view touchProgram;               // run on the replaced bundle: "touch"

  std::string_view pathSeparator;  // "/"
  std::string_view pathDelimiter;  // ":"
};

extern const TargetConstants kLinuxTarget;
extern const TargetConstants kMacosTarget;

// The row of the operating system this program was built for.
const TargetConstants& currentTarget();

}  // namespace pelmo::config
