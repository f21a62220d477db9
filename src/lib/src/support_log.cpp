/*
 * Starts the support log in the user's state directory and returns what the sink installer
 * reports. When the log is enabled but cannot start, the reason goes to stderr and the result is
 * empty, so a caller can carry on without it.
 */
#include <cstdio>
#include <cstdlib>

#include <pelmo/program/run.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_file.h>

namespace pelmo::program {

std::optional<std::filesystem::path> startSupportLog(bool enabled, const log::EnvironmentLookup& environment) {
  // Off, the program reads no environment for it and writes nothing.
  if (!enabled) return std::nullopt;
  auto directory = log::userStateDirectory(kSupportLogApplication, environment);
  if (!directory) {
    std::fputs("pelmo: the support log is off: neither XDG_STATE_HOME nor HOME names a directory\n", stderr);
    return std::nullopt;
  }
  log::FileLogOptions options;
  options.directory = *directory;
  options.fileName = std::string(kSupportLogFile);
  options.maxFileSize = kSupportLogFileSize;
  options.maxFiles = kSupportLogFilesKept;
  // Read through the passed lookup, as the directory is, so a caller can substitute the
  // environment.
  options.level = log::levelFromText(environment("PELMO_LOG"));
  auto file = log::installFileSink(options);
  if (!file) {
    std::fprintf(stderr, "pelmo: the support log is off: %s\n", file.error().c_str());
    return std::nullopt;
  }
  return *file;
}

}  // namespace pelmo::program
