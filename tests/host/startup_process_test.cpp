// The program's start-up as a process: exit status and standard error of real runs.

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

#include <glib.h>
#include <gtest/gtest.h>

namespace {

struct ProcessOutcome {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string standardError;
};

// Runs `argv` under timeout(1) so a hanging child cannot hang the test; timeout(1) answers
// 124 when it had to stop the child.
ProcessOutcome runChild(std::vector<std::string> argv, int seconds) {
  std::vector<std::string> command{"timeout", "-k", "5", std::to_string(seconds)};
  command.insert(command.end(), argv.begin(), argv.end());
  std::vector<char*> pointers;
  for (auto& part : command) pointers.push_back(part.data());
  pointers.push_back(nullptr);
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  ProcessOutcome outcome;
  if (!g_spawn_sync(nullptr, pointers.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                    nullptr, nullptr, &err, &wait, &error)) {
    outcome.standardError = error->message;
    g_error_free(error);
    return outcome;
  }
  outcome.standardError = err != nullptr ? err : "";
  g_free(err);
  if (WIFEXITED(wait)) outcome.status = WEXITSTATUS(wait);
  return outcome;
}

TEST(StartupProcess, WithoutWindowMainTheProgramEndsWithStatus101AndAReport) {
  auto outcome = runChild({PELMO_STARTUP_PROBE, "no-main-window"}, 60);
  EXPECT_EQ(outcome.status, 101) << outcome.standardError;
  EXPECT_NE(outcome.standardError.find("Failed to setup app: no webview window labelled \"main\""), std::string::npos)
      << outcome.standardError;
}

// A fresh directory for a child's XDG_STATE_HOME, removed at the end of the test.
struct StateDirectory {
  StateDirectory() {
    char pattern[] = "/tmp/pelmo-state-XXXXXX";
    path = mkdtemp(pattern);
  }
  ~StateDirectory() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

TEST(StartupProcess, TheProgramKeepsRunningPastItsRedirect) {
  // The shipped configuration writes no support log, whatever the environment asks.
  StateDirectory state;
  auto outcome = runChild({"env", "XDG_STATE_HOME=" + state.path.string(), "PELMO_LOG=debug", PELMO_STARTUP_PROBE,
                           "product"},
                          5);
  EXPECT_EQ(outcome.status, 124) << outcome.standardError;
  EXPECT_TRUE(std::filesystem::is_empty(state.path));
  EXPECT_EQ(outcome.standardError.find("Failed to setup app"), std::string::npos) << outcome.standardError;
  EXPECT_EQ(outcome.standardError.find("error while running Pelmo"), std::string::npos) << outcome.standardError;
}

TEST(StartupProcess, TheSupportLogRecordsTheStartInTheStateDirectory) {
  StateDirectory state;
  auto outcome = runChild({"env", "XDG_STATE_HOME=" + state.path.string(), PELMO_STARTUP_PROBE, "support-log"}, 60);
  EXPECT_EQ(outcome.status, 0) << outcome.standardError;
  std::ifstream file(state.path / "pelmo" / "support.log");
  const std::string records((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(records.find(" info start-up: Pelmo 1.0.0, web application https://"), std::string::npos) << records;
}

TEST(StartupProcess, AnUnwritableStateDirectoryLeavesTheProgramRunningWithoutItsLog) {
  StateDirectory state;
  std::ofstream(state.path / "pelmo") << "a file where the log's directory goes";
  auto outcome = runChild({"env", "XDG_STATE_HOME=" + state.path.string(), PELMO_STARTUP_PROBE, "support-log"}, 60);
  EXPECT_EQ(outcome.status, 0) << outcome.standardError;
  EXPECT_NE(outcome.standardError.find("pelmo: the support log is off: cannot create"), std::string::npos)
      << outcome.standardError;
}

TEST(StartupProcess, APanicWhileBuildingTheContextEndsWithStatus101) {
  auto outcome = runChild({PELMO_STARTUP_PROBE, "context-panics"}, 60);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.standardError.find("creating the start-up context panicked: the asset table is broken\n"),
            std::string::npos)
      << outcome.standardError;
}

TEST(StartupProcess, WithoutADisplayTheHostCannotBeBuilt) {
  auto outcome = runChild({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", PELMO_DESKTOP_PROGRAM}, 60);
  EXPECT_EQ(outcome.status, 101);
  EXPECT_NE(outcome.standardError.find("error while running Pelmo: Display("), std::string::npos)
      << outcome.standardError;
}

}  // namespace
