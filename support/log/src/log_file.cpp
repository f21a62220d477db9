/*
 * Builds a rotating spdlog logger and hands it to setSink inside a lambda, so that records pass
 * from write() through the level filter to the disk. Everything that can fail while opening
 * happens before setSink is called, which leaves an earlier sink in place on failure. Failed
 * writes end in one shared counter. The remaining functions work out where the log belongs and
 * which level it takes.
 */
#include <pelmo/support/log_file.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>

namespace pelmo::log {
namespace {

std::atomic<std::size_t> writeFailures{0};

spdlog::level::level_enum spdlogLevel(Level level) {
  switch (level) {
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warning: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

}  // namespace

Result<std::filesystem::path> installFileSink(const FileLogOptions& options) {
  std::error_code error;
  std::filesystem::create_directories(options.directory, error);
  if (error) return fail("cannot create " + options.directory.string() + ": " + error.message());
  // The records name addresses the till visited: only its user reads them.
  ::chmod(options.directory.c_str(), S_IRWXU);
  const std::filesystem::path file = options.directory / options.fileName;

  std::shared_ptr<spdlog::logger> logger;
  try {
    spdlog::file_event_handlers handlers;
    // The handler runs for each file the sink opens, including the fresh one after a rotation, so
    // that one gets mode 0600 as well.
    handlers.after_open = [](const spdlog::filename_t& name, std::FILE*) { ::chmod(name.c_str(), S_IRUSR | S_IWUSR); };
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), options.maxFileSize,
                                                                       options.maxFiles, false, handlers);
    logger = std::make_shared<spdlog::logger>("pelmo", std::move(sink));
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %l %v");
    // A spdlog logger starts at info: without this line, Debug records that passed setSink's
    // filter would be dropped here.
    logger->set_level(spdlogLevel(options.level));
    // Each record reaches the disk at once: the records that matter most come just before a
    // crash. They are few (the page-caused ones are rate-limited).
    logger->flush_on(spdlog::level::trace);
    // A full or read-only disk loses records and nothing else.
    logger->set_error_handler([](const std::string&) { writeFailures.fetch_add(1, std::memory_order_relaxed); });
  } catch (const std::exception& opening) {
    return fail("cannot open " + file.string() + ": " + opening.what());
  }

  // Zeroed before the new sink goes in, so that none of its own failures are wiped.
  writeFailures.store(0);
  // The lambda's copy of the shared pointer keeps the logger alive until the sink is replaced.
  setSink(
      [logger](Level level, std::string_view message) {
        try {
          // The message is passed as an argument, not as the format, so braces in it are written
          // as they stand.
          logger->log(spdlogLevel(level), "{}", message);
        } catch (...) {
          writeFailures.fetch_add(1, std::memory_order_relaxed);
        }
      },
      options.level);
  return file;
}

std::size_t fileSinkWriteFailures() { return writeFailures.load(); }

std::optional<std::filesystem::path> userStateDirectory(std::string_view application,
                                                        const EnvironmentLookup& environment) {
  const char* state = environment("XDG_STATE_HOME");
  // An empty or relative value falls through to HOME. With "/var/s" and the application "till" the
  // answer is "/var/s/till".
  if (state != nullptr && state[0] == '/') return std::filesystem::path(state) / application;
  const char* home = environment("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".local" / "state" / application;
  return std::nullopt;
}

Level levelFromText(const char* value) {
  return value != nullptr && std::string_view(value) == "debug" ? Level::Debug : Level::Info;
}

}  // namespace pelmo::log
