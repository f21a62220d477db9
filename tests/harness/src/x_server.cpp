#include <pelmo/testing/x_server.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace pelmo::testing {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(30);

// In the server, before it runs: it gets SIGTERM when the test process ends, however it ends.
void endWithParent(gpointer) { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }

}  // namespace

PrivateXServer::PrivateXServer(int width, int height) {
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The server writes its display number on its standard output (-displayfd 1) once it takes
  // connections.
  std::vector<gchar*> argv = {const_cast<gchar*>("Xvfb"),      const_cast<gchar*>("-displayfd"),
                              const_cast<gchar*>("1"),         const_cast<gchar*>("-nolisten"),
                              const_cast<gchar*>("tcp"),       const_cast<gchar*>("-screen"),
                              const_cast<gchar*>("0"),         const_cast<gchar*>(screen.c_str()),
                              nullptr};
  gint output = -1;
  GError* spawnError = nullptr;
  if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr,
                                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                         G_SPAWN_STDERR_TO_DEV_NULL),
                                endWithParent, nullptr, &pid_, nullptr, &output, nullptr, &spawnError)) {
    error_ = std::string("Xvfb did not start: ") + (spawnError != nullptr ? spawnError->message : "");
    g_clear_error(&spawnError);
    pid_ = 0;
    return;
  }
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{output, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(output, &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(output);
  if (number.empty()) {
    error_ = "Xvfb did not tell its display within " + std::to_string(kStartLimit.count()) + " s";
    return;
  }
  display_ = ":" + number;
  if (const char* previous = std::getenv("DISPLAY")) previousDisplay_ = previous;
  ::setenv("DISPLAY", display_.c_str(), 1);
}

PrivateXServer::~PrivateXServer() {
  if (pid_ <= 0) return;
  // Asked to end, so the server removes its lock file and socket.
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  g_spawn_close_pid(pid_);
  if (!running()) return;
  if (previousDisplay_) {
    ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace pelmo::testing
