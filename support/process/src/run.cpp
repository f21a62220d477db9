/*
 * Runs one program from spawn to exit status, collecting captured streams through pipes. The order
 * matters: the parent drops its write ends after the spawn, drains to end of file and only then
 * waits, since a child blocked on a full pipe would never exit. A descriptor of -1 marks a pipe
 * end that is not open, and the later steps test for it.
 */
#include <pelmo/process/run.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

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

// Reads both pipes until the child has closed them.
void drain(Pipe& out, std::string& output, Pipe& err, std::string& errors) {
  std::array<char, 8192> buffer{};
  while (out.read >= 0 || err.read >= 0) {
    // `poll` skips an entry with a negative descriptor and leaves its `revents` at 0, so a stream
    // that is not captured or has ended needs no separate case.
    pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      Pipe& pipe = i == 0 ? out : err;
      // Any event leads to a read, not just POLLIN: a closed write end may show up as POLLHUP
      // alone, and the read returning 0 is what ends the stream.
      if (pipe.read < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(pipe.read, buffer.data(), buffer.size());
      if (got > 0) {
        (i == 0 ? output : errors).append(buffer.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(pipe.read);
        pipe.read = -1;
      }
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
  // These pointers refer into `argvText`, which must stay unchanged until the spawn has returned.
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
  // While the parent holds a write end, the pipe never reaches end of file and `drain` would not
  // return.
  if (out.write >= 0) ::close(out.write);
  if (err.write >= 0) ::close(err.write);
  out.write = err.write = -1;
  if (spawned != 0) {
    out.closeBoth();
    err.closeBoth();
    return fail(osErrorText(spawned));
  }

  RunResult result;
  drain(out, result.output, err, result.errors);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(osErrorText(errno));
  }
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace pelmo::process
