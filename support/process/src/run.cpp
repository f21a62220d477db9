#include <pelmo/process/run.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

#include <pelmo/process/os_error.h>

extern char** environ;

namespace pelmo::process {
namespace {

struct Pipe {
  int read = -1;
  int write = -1;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read = fds[0];
    write = fds[1];
    return true;
  }
  void closeBoth() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
    read = write = -1;
  }
};

using Clock = std::chrono::steady_clock;

// Milliseconds to wait for: until the deadline, or for ever (-1) without one.
int waitMs(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

bool passed(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

// Reads both pipes until the child has closed them, keeping at most `limit` bytes of each
// (zero: all); false when the deadline came first.
bool drain(Pipe& out, std::string& output, Pipe& err, std::string& errors, std::size_t limit,
           const std::optional<Clock::time_point>& deadline) {
  std::array<char, 8192> buffer{};
  while (out.read >= 0 || err.read >= 0) {
    if (passed(deadline)) return false;
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    const int ready = ::poll(fds, 2, waitMs(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      Pipe& pipe = i == 0 ? out : err;
      if (pipe.read < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(pipe.read, buffer.data(), buffer.size());
      if (got > 0) {
        std::string& kept = i == 0 ? output : errors;
        std::size_t keep = static_cast<std::size_t>(got);
        if (limit != 0) keep = std::min(keep, limit - std::min(limit, kept.size()));
        kept.append(buffer.data(), keep);
      } else if (got == 0 || errno != EINTR) {
        ::close(pipe.read);
        pipe.read = -1;
      }
    }
  }
  return true;
}

// Waits for the child to end, at most until the deadline. Its wait status; nothing when the
// deadline came first; an error when it cannot be waited for.
Result<std::optional<int>> reap(pid_t pid, const std::optional<Clock::time_point>& deadline) {
  int status = 0;
  for (auto pause = std::chrono::microseconds(200);;) {
    const pid_t ended = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (ended == pid) return std::optional<int>(status);
    if (ended < 0 && errno != EINTR) return fail(osErrorText(errno));
    if (ended == 0) {
      if (passed(deadline)) return std::optional<int>();
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(20'000));
    }
  }
}

}  // namespace

Result<RunResult> runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options) {
  Pipe out, err;
  if ((options.captureOutput && !out.open()) || (options.captureErrors && !err.open())) {
    const int error = errno;
    out.closeBoth();
    err.closeBoth();
    return fail(osErrorText(error));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out.write >= 0) posix_spawn_file_actions_adddup2(&actions, out.write, STDOUT_FILENO);
  if (err.write >= 0) posix_spawn_file_actions_adddup2(&actions, err.write, STDERR_FILENO);
  if (!options.workingDirectory.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  }

  std::vector<std::string> argvText;
  argvText.push_back(program);
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : argvText) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = options.environment;
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(),
                                     options.environment.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (out.write >= 0) ::close(out.write);
  if (err.write >= 0) ::close(err.write);
  out.write = err.write = -1;
  if (spawned != 0) {
    out.closeBoth();
    err.closeBoth();
    return fail(osErrorText(spawned));
  }

  std::optional<Clock::time_point> deadline;
  if (options.timeLimit.count() > 0) deadline = Clock::now() + options.timeLimit;
  RunResult result;
  Result<std::optional<int>> status = std::optional<int>();
  if (drain(out, result.output, err, result.errors, options.captureLimit, deadline)) status = reap(pid, deadline);
  if (status && !*status) {
    ::kill(pid, SIGKILL);
    status = reap(pid, std::nullopt);
    result.timedOut = true;
  }
  out.closeBoth();
  err.closeBoth();
  if (!status) return fail(status.error());
  const int ended = **status;
  result.status = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
  return result;
}

}  // namespace pelmo::process
