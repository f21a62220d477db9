#pragma once
// The support log: a file sink for the diagnostic records of pelmo/support/log.h, rotated by
// size. Opening or writing the file never throws out to the program: a sink that cannot be
// opened is not installed, and write failures (a full or read-only disk) only lose records.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/support/log.h>
#include <pelmo/support/result.h>

namespace pelmo::log {

struct FileLogOptions {
  std::filesystem::path directory;   // created (mode 0700) when missing
  std::string fileName = "support.log";
  std::size_t maxFileSize = 1024 * 1024;  // bytes; the file is rotated before it grows past this
  std::size_t maxFiles = 3;               // rotated files kept beside the current one
  Level level = Level::Info;
};

// Installs the file sink for every record at or above `options.level`. Fails, installing
// nothing, when the directory or the file cannot be made; answers the file's path.
Result<std::filesystem::path> installFileSink(const FileLogOptions& options);

// Write failures seen by the installed file sink since it was installed.
std::size_t fileSinkWriteFailures();

using EnvironmentLookup = std::function<const char*(const char* name)>;

// The per-user state directory of `application`: $XDG_STATE_HOME/<application> when that is
// an absolute path, else $HOME/.local/state/<application>; nothing when neither is known.
std::optional<std::filesystem::path> userStateDirectory(std::string_view application,
                                                        const EnvironmentLookup& environment);

// The level a PELMO_LOG-style value asks for: "debug" gives Debug, anything else Info.
Level levelFromText(const char* value);

}  // namespace pelmo::log
