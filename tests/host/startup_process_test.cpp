// The program's start-up as a process: exit status and standard error of real runs.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <glib.h>
#include <gtest/gtest.h>

#include <pelmo/testing/loopback.h>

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

bool listening(int port) {
  int socketFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  bool connected = connect(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(socketFd);
  return connected;
}

// Starts `argv` on a session bus of its own (the program it starts registers the product's
// name and starts accessibility services there, not on the bus the other GUI tests share), with
// its standard error on a pipe, and waits (30 s at most) for the line the program writes when
// its first page has loaded (PELMO_REPORT_LOAD_FINISHED). The child's whole process group is
// killed when this ends.
struct LoadedChild {
  explicit LoadedChild(std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"dbus-run-session", "--"});
    std::vector<char*> pointers;
    for (auto& part : argv) pointers.push_back(part.data());
    pointers.push_back(nullptr);
    int errorFd = -1;
    if (!g_spawn_async_with_pipes(nullptr, pointers.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDOUT_TO_DEV_NULL),
                                  [](gpointer) { setpgid(0, 0); }, nullptr, &pid, nullptr, nullptr, &errorFd,
                                  nullptr)) {
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!loaded && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{errorFd, POLLIN, 0};
      if (poll(&ready, 1, 200) <= 0) continue;
      char chunk[512];
      ssize_t count = read(errorFd, chunk, sizeof chunk);
      if (count <= 0) break;
      standardError.append(chunk, static_cast<std::size_t>(count));
      loaded = standardError.find("load-finished ") != std::string::npos;
    }
    close(errorFd);
  }
  ~LoadedChild() {
    if (pid <= 0) return;
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  GPid pid = 0;
  bool loaded = false;
  std::string standardError;
};

// Each of the engine's inspector-server variables, inherited by the program, opens nothing;
// the shipped build takes no PELMO_DEVTOOLS from its start, and refuses --automation at once, so
// neither keeps anything. (A development build under --automation keeps the driver's one:
// tests/devbuild.)
TEST(StartupProcess, NoInheritedInspectorServerVariableOpensAServer) {
  for (const char* variable : {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"}) {
    const int port = pelmo::testing::freeLoopbackPort();
    const std::string inherited = std::string(variable) + "=127.0.0.1:" + std::to_string(port);
    LoadedChild child({"env", inherited, "PELMO_DEVTOOLS=1", "PELMO_REPORT_LOAD_FINISHED=1", "PELMO_PROBE_MODE=product",
                       PELMO_STARTUP_PROBE});
    ASSERT_TRUE(child.loaded) << variable << ": " << child.standardError;
    EXPECT_FALSE(listening(port)) << variable << " opened a server on " << port;

    auto refused = runChild({"env", inherited, "PELMO_PROBE_MODE=product", PELMO_STARTUP_PROBE, "--automation"}, 30);
    EXPECT_EQ(refused.status, 2) << refused.standardError;
    EXPECT_NE(refused.standardError.find("pelmo: --automation needs a development build of Pelmo "
                                         "(-DPELMO_DEVELOPMENT=ON); this is not one\n"),
              std::string::npos)
        << refused.standardError;
    EXPECT_FALSE(listening(port));
  }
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

TEST(StartupProcess, AServiceThatRefusesItsRegistrationEndsStartUpWithStatus101) {
  auto outcome = runChild({"env", "PELMO_PROBE_MODE=refused-service", PELMO_STARTUP_PROBE}, 60);
  EXPECT_EQ(outcome.status, 101) << outcome.standardError;
  EXPECT_NE(outcome.standardError.find(
                "valid plugin: the command \"twice\" of the service \"refused\" is declared twice"),
            std::string::npos)
      << outcome.standardError;
}

// Deep links end to end with the program's start-up path and a session bus: the probe's
// test build packs a listening fixture page. Each process of a case shares one identifier.
class DeepLinkProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmo-deeplink-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory_ = pattern;
    report_ = directory_ + "/report.jsonl";
    identifier_ = "com.pelmo.app.deeplink.p" + std::to_string(getpid()) + "n" + std::to_string(++cases_);
  }
  void TearDown() override {
    for (GPid pid : started_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(directory_);
  }

  std::vector<std::string> command(const std::vector<std::string>& links) {
    std::vector<std::string> argv{"env", "PELMO_PROBE_MODE=deep-link", "PELMO_PROBE_IDENTIFIER=" + identifier_,
                                  "PELMO_PROBE_REPORT=" + report_, PELMO_STARTUP_PROBE};
    argv.insert(argv.end(), links.begin(), links.end());
    return argv;
  }
  // Starts the first instance, which keeps running.
  void startFirst(const std::vector<std::string>& links) {
    auto argv = command(links);
    std::vector<char*> pointers;
    for (auto& part : argv) pointers.push_back(part.data());
    pointers.push_back(nullptr);
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, pointers.data(), nullptr,
                              static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                       G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid, nullptr));
    started_.push_back(pid);
  }
  // The report's lines once there are `count`, or what there is at the deadline.
  std::vector<nlohmann::json> lines(std::size_t count) {
    std::vector<nlohmann::json> read;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      read.clear();
      std::ifstream file(report_);
      for (std::string line; std::getline(file, line);) read.push_back(nlohmann::json::parse(line, nullptr, false));
      if (read.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return read;
  }

  static inline int cases_ = 0;
  std::string directory_, report_, identifier_;
  std::vector<GPid> started_;
};

TEST_F(DeepLinkProcess, ASecondStartHandsItsLinkToTheRunningInstanceAndEndsWithZero) {
  startFirst({});
  auto first = lines(1);
  ASSERT_EQ(first.size(), 1u) << "the first instance's page did not report";
  EXPECT_EQ(first[0]["current"], nullptr);

  const auto start = std::chrono::steady_clock::now();
  auto second = runChild(command({"pelmo://open?sale=42"}), 30);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(second.status, 0) << second.standardError;
  RecordProperty("second_start_ms", static_cast<int>(took.count()));

  auto all = lines(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["event"], nlohmann::json({"pelmo://open?sale=42"}));
  EXPECT_EQ(all[1]["pid"], all[0]["pid"]) << "the running instance received it";
}

TEST_F(DeepLinkProcess, AColdStartsLinkIsStoredForThePageThatLoadsLater) {
  startFirst({"pelmo://open?sale=42"});
  auto read = lines(1);
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0]["current"], nlohmann::json({"pelmo://open?sale=42"}));
  EXPECT_FALSE(read[0].contains("event")) << "no event is replayed to the late page";
}

}  // namespace
