#pragma once
// The constants that differ between the operating systems this program is built for, in one
// table. The Linux build runs with kLinuxTarget; kMacosTarget keeps the macOS values so the
// code reading them can be tested with both rows.

#include <array>
#include <cstdint>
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

// How the page bridge carries calls, their answers and channel messages. Sizes count the bytes
// of raw payloads and the characters of JSON text; kBridgeNever turns a path off.
inline constexpr std::int64_t kBridgeNever = -1;
struct BridgeTransportRules {
  // Page to program: a call whose payload is JSON text of at most channelJsonMax characters,
  // or raw bytes of at most channelBytesMax bytes, goes over the message channel from the
  // first call; every other call tries the "ipc" scheme first.
  std::int64_t channelJsonMax;
  std::int64_t channelBytesMax;
  // The answer to a message-channel call travels back as the message's own reply (true) or
  // as an evaluated call of runCallback (false). Replied answers of JSON text over
  // replyJsonMax bytes, or of raw bytes over replyBytesMax, are kept instead and the reply
  // tells the page to fetch them with the channel-data command.
  bool repliesByMessageReply;
  std::int64_t replyJsonMax;
  std::int64_t replyBytesMax;
  // Program to page: channel messages of JSON text up to inlineJsonMax bytes, and of raw
  // bytes up to inlineBytesMax bytes, are evaluated in the page; larger ones are kept and
  // fetched by the page with the channel-data command.
  std::int64_t inlineJsonMax;
  std::int64_t inlineBytesMax;
  // Bytes evaluated in the page are written as base64 that the engine decodes (true), or as
  // a Uint8Array of the byte values (false).
  bool evaluatedBytesAsBase64;
};

// A program name the shell service's "open" takes in its "with" argument (compared without
// regard to letter case), with what each target starts for it.
struct OpenWithProgram {
  std::string_view name;  // lower case
  // macOS: the application name handed to the system opener after its "-a" flag.
  std::string_view macosApplication;
  // Linux: the programs looked up on the search path, the first found is started; none
  // means the name has no program on Linux.
  std::array<std::string_view, 2> linuxPrograms;
  std::string_view linuxLeadingArgument;  // put before the text ("open" for gio), or empty
  // Linux: a browser started directly is detached (waiting would hold a worker until the
  // person closes the browser); an opener hands the text on and ends, and is waited for.
  bool linuxDetached;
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

  BridgeTransportRules bridgeTransport;
};

// The "with" names, one row each; "chrome" and "google chrome" are two rows.
const std::array<OpenWithProgram, 12>& openWithPrograms();

extern const TargetConstants kLinuxTarget;
extern const TargetConstants kMacosTarget;

// The row of the operating system this program was built for.
const TargetConstants& currentTarget();

}  // namespace pelmo::config
