/*
 * Starts programs in ways that differ in who collects the child: a background thread, the caller,
 * or the system once a double fork has orphaned it. `spawnReaped` and `runWaited` share
 * `startChild`, where `posix_spawnp` returns the start error directly; `spawnDetached` forks by
 * hand and learns of a failure through a pipe. They all build the argument vector first and turn
 * an empty one into EINVAL. The PATH lookup stands apart from them.
 */
#include <pelmo/process/spawn.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

#include <pelmo/process/os_error.h>

#include "child_setup.h"

extern char** environ;

namespace pelmo::process {
namespace detail {

std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  if (program.find('\0') != std::string::npos) return {};
  // Two more than the arguments, for the program name and the closing null pointer. A valid vector
  // is therefore never empty, which lets an empty one signal failure.
  pointers.reserve(arguments.size() + 2);
  pointers.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) {
    if (argument.find('\0') != std::string::npos) return {};
    pointers.push_back(const_cast<char*>(argument.c_str()));
  }
  pointers.push_back(nullptr);
  return pointers;
}

SpawnAttributes::SpawnAttributes() {
  posix_spawnattr_init(&attributes_);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes_, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes_, &defaults);
  // Without these flags `posix_spawn` ignores the mask and the default set stored above.
  posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }

}  // namespace detail

namespace {

void waitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Moves a descriptor above the standard streams so the child's dup2 onto 0..2 cannot hit it.
int aboveStandardStreams(int fd) {
  if (fd > STDERR_FILENO) return fd;
  // Takes the lowest free descriptor from 3 up and keeps it close-on-exec, which the end-of-file
  // signal in `spawnDetached` relies on.
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// Child side: sends errno to the parent and ends. Only async-signal-safe calls.
[[noreturn]] void reportAndExit(int pipeFd, int error) {
  // So few bytes go into a pipe in one piece, so the parent reads a whole error number or nothing.
  ssize_t ignored = write(pipeFd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

// Starts `program` through the search path with the standard streams and the environment.
Result<pid_t> startChild(const std::string& program, const std::vector<std::string>& arguments) {
  auto argv = detail::argumentVector(program, arguments);
  if (argv.empty()) return fail(osErrorText(EINVAL));
  detail::SpawnAttributes attributes;
  pid_t pid = 0;
  // The error number is the return value; `errno` is not the place to look.
  int error = posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ);
  if (error != 0) return fail(osErrorText(error));
  return pid;
}

}  // namespace

Result<void> spawnReaped(const std::string& program, const std::vector<std::string>& arguments) {
  auto started = startChild(program, arguments);
  if (!started) return fail(started.error());
  const pid_t pid = *started;
  try {
    // The thread gets its own copy of the pid and uses nothing of this call's frame, so it may
    // outlive it.
    std::thread(waitForExit, pid).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; it did start.
  }
  return {};
}

Result<void> spawnDetached(const std::string& program, const std::vector<std::string>& arguments) {
  auto argv = detail::argumentVector(program, arguments);
  if (argv.empty()) return fail(osErrorText(EINVAL));

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(osErrorText(errno));
  int readFd = aboveStandardStreams(fds[0]);
  int writeFd = aboveStandardStreams(fds[1]);
  if (readFd < 0 || writeFd < 0) {
    int error = errno;
    if (readFd >= 0) close(readFd);
    if (writeFd >= 0) close(writeFd);
    return fail(osErrorText(error));
  }

  // Prepared before the fork, like `argv`: in a process with several threads the child may make
  // only async-signal-safe calls, which rules out allocating there.
  sigset_t noSignals;
  sigemptyset(&noSignals);
  struct sigaction defaultAction = {};
  defaultAction.sa_handler = SIG_DFL;
  sigemptyset(&defaultAction.sa_mask);

  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(readFd);
    close(writeFd);
    return fail(osErrorText(error));
  }
  if (child == 0) {
    close(readFd);
    pid_t grandchild = fork();
    if (grandchild < 0) reportAndExit(writeFd, errno);
    // Exiting here orphans the grandchild, so the system reaps it later and this process has only
    // the short-lived first child to wait for.
    if (grandchild > 0) _exit(0);
    setsid();
    sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    sigaction(SIGPIPE, &defaultAction, nullptr);
    int null = open("/dev/null", O_RDWR);
    if (null < 0) reportAndExit(writeFd, errno);
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
      if (dup2(null, stream) < 0) reportAndExit(writeFd, errno);
    }
    // `null` is itself 0, 1 or 2 when the host had that stream closed; it is then already in place
    // and must stay open.
    if (null > STDERR_FILENO) close(null);
    execv(program.c_str(), argv.data());
    reportAndExit(writeFd, errno);
  }

  // The parent's own write end has to go first, or the read below would never see end of file. A
  // successful exec closes the last copy and the read returns 0; a failure delivers `sizeof error`
  // bytes.
  close(writeFd);
  waitForExit(child);
  int error = 0;
  ssize_t got;
  do {
    got = read(readFd, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  close(readFd);
  if (got == static_cast<ssize_t>(sizeof error)) return fail(osErrorText(error));
  return {};
}

Result<int> runWaited(const std::string& program, const std::vector<std::string>& arguments) {
  auto started = startChild(program, arguments);
  if (!started) return fail(started.error());
  int status = 0;
  while (waitpid(*started, &status, 0) < 0) {
    if (errno != EINTR) return fail(osErrorText(errno));
  }
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  // The regular-file test keeps directories out, since `access` with X_OK also succeeds for a
  // searchable directory.
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string findOnSearchPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    std::size_t colon = rest.find(':');
    std::string directory(rest.substr(0, colon));
    // An empty entry means the current directory: "/usr/bin::/bin" is searched as "/usr/bin", ".",
    // "/bin".
    if (directory.empty()) directory = ".";
    std::string candidate = directory + "/" + name;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace pelmo::process
