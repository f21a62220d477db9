/*
 * Starts a program with one of its streams on a pipe and turns what arrives into lines, JSON
 * reports and an end-of-output result. readMore does the reading and appends to buffer_;
 * nextLineStartingWith cuts whole lines from there, and nextReport parses those it returns. Lines
 * passed over on the way to a match are dropped, so calls must follow the order of the output.
 */
#include "standin_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace pelmo::update_e2e {

StandinProcess::StandinProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                               Stream read) {
  int fds[2];
  // Close-on-exec keeps the original pipe descriptors out of the child; only the copy made by
  // adddup2 survives there.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], read == Stream::Output ? STDOUT_FILENO : STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid its group id, which lets the destructor signal the group as
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);

  const std::string program = executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The pipe reports its end only once every write end is closed, so this process must give up its
  // own.
  close(fds[1]);
  output_ = fds[0];
  // The error number is the return value, not errno. A throwing constructor runs no destructor, so
  // the read end is closed here.
  if (spawned != 0) {
    close(output_);
    throw std::runtime_error("posix_spawn failed: " + std::to_string(spawned));
  }
}

StandinProcess::~StandinProcess() {
  kill(-pid_, SIGKILL);
  if (!reaped_) waitpid(pid_, nullptr, 0);
  // An ended output means every reported instance has gone; their ids may be reused.
  if (!ended_) {
    for (pid_t instance : reported_) {
      if (instance != pid_) kill(instance, SIGKILL);
    }
  }
  if (output_ >= 0) close(output_);
}

bool StandinProcess::readMore(std::chrono::steady_clock::time_point deadline) {
  if (ended_) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd entry{output_, POLLIN, 0};
  const int ready = poll(&entry, 1, static_cast<int>(left.count()));
  // True means "call again", not that bytes arrived; the callers' loops come back and the deadline
  // is checked anew.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char chunk[4096];
  const ssize_t got = read(output_, chunk, sizeof chunk);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> StandinProcess::nextLineStartingWith(std::string_view prefix,
                                                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines are searched before the pipe, so they are found even after the time-out or
    // the end. With prefix "STANDIN ", "a\nSTANDIN {}\nSTA" drops "a", returns "STANDIN {}" and
    // keeps "STA" until its newline arrives.
    for (std::size_t end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (line.rfind(prefix, 0) == 0) return line;
    }
    if (!readMore(deadline)) return std::nullopt;
  }
}

std::optional<nlohmann::json> StandinProcess::nextReport(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  constexpr std::string_view kPrefix = "STANDIN ";
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left shrinks each round, so skipped lines can't extend the wait; zero still
    // searches the buffer.
    auto line = nextLineStartingWith(kPrefix, std::max(left, std::chrono::milliseconds(0)));
    if (!line) return std::nullopt;
    // With exceptions off, malformed JSON yields a discarded value and the line is skipped.
    auto report = nlohmann::json::parse(line->substr(kPrefix.size()), nullptr, false);
    if (report.is_discarded()) continue;
    if (report.contains("pid")) reported_.push_back(report["pid"].get<pid_t>());
    return report;
  }
}

bool StandinProcess::waitForEndOfOutput(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // What is read here stays in buffer_, so later calls can still return those lines.
  while (readMore(deadline)) {
  }
  return ended_;
}

std::optional<int> StandinProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG returns at once, and the check precedes the deadline test, so even a zero time-out
    // looks once.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      reaped_ = true;
      // Exit code 3 gives 3; SIGKILL gives -9.
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace pelmo::update_e2e
