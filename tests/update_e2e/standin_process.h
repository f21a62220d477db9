#pragma once
// A stand-in program started as a child process of the test, its standard output read here.
// Instances it starts (a restart) inherit the same output, so their reports arrive here too,
// and the end of the output means that every one of them has ended.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelmo::update_e2e {

class StandinProcess {
 public:
  enum class Stream { Output, Errors };
  // Starts `executable` with `arguments` (after the program name) and the test's environment,
  // in a process group of its own, reading its standard output (or error).
  StandinProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                 Stream read = Stream::Output);
  // Kills what is still running of the started process's group and of the instances it
  // reported.
  ~StandinProcess();
  StandinProcess(const StandinProcess&) = delete;
  StandinProcess& operator=(const StandinProcess&) = delete;

  pid_t pid() const { return pid_; }

  // The next "STANDIN <json>" line, parsed; nullopt when the time is up or the output ended.
  // The process id of each report is remembered for the clean-up.
  std::optional<nlohmann::json> nextReport(std::chrono::milliseconds timeout);
  // The next line that starts with `prefix`; nullopt when the time is up or the output ended.
  std::optional<std::string> nextLineStartingWith(std::string_view prefix, std::chrono::milliseconds timeout);
  // Waits until every writer of the output has closed it; false when the time is up.
  bool waitForEndOfOutput(std::chrono::milliseconds timeout);
  // The exit status of the started process; -signal when a signal ended it; nullopt when it
  // is still running after `timeout`.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

 private:
  // Reads what is available within the deadline; false at the end of output or time-out.
  bool readMore(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int output_ = -1;
  bool ended_ = false;
  std::string buffer_;
  std::vector<pid_t> reported_;
};

}  // namespace pelmo::update_e2e
