#pragma once
// The loopback till program (pelmo_loopback_till_program) run as a process by a test or benchmark: started in a
// process group of its own with a home of its own (its website data, support log and CUPS
// client settings there), on the session bus and display of the caller, and its processes
// found by the executable they run.
//
//   TillProcess till(home);                 // started
//   till.pid();                             // the program (a restart keeps the process group)
//   till.webProcesses();                    // its WebKitWebProcess children
//   till.pressKey(XK_F5);                   // as the keyboard would, to its window
//   till.kill();                            // kill -9 of the program alone

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::testing {

// The executable of the till program and the origin of its web application.
std::string tillProgram();
std::string tillOrigin();
// The port of its web application's origin and of its update server.
std::uint16_t tillOriginPort();
std::uint16_t tillUpdatePort();

class TillProcess {
 public:
  // Starts `executable` (the till program's by default) with HOME and the XDG folders below
  // `home` and `environment` ("NAME=value") added.
  explicit TillProcess(const std::filesystem::path& home, const std::vector<std::string>& environment = {},
                       const std::string& executable = tillProgram());
  // Kills what is left of the process group.
  ~TillProcess();
  TillProcess(const TillProcess&) = delete;
  TillProcess& operator=(const TillProcess&) = delete;

  // The running program's process (a restart replaces the executable in the same process);
  // 0 once it has ended.
  pid_t pid();
  // The program and every process below it: its web, network and helper processes.
  std::vector<pid_t> processes() const;
  std::vector<pid_t> webProcesses() const;
  std::optional<pid_t> networkProcess() const;

  // kill -9 of the program alone, then waits for it; its web and network processes go by
  // themselves.
  void kill();
  // Waits for the program to end; its exit status, or nullopt when the time is up.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);

  // A key press and release sent to the program's window on the display (DISPLAY).
  bool pressKey(unsigned long keysym);

 private:
  pid_t group_ = 0;
  std::optional<int> status_;
};

// `root` and the processes below it whose command name starts with `name` ("" for all).
std::vector<pid_t> processTree(pid_t root, const std::string& name = "");

}  // namespace pelmo::testing
