#include "dpkg_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <pelmo/process/os_error.h>
#include <pelmo/update/deb_control.h>

namespace pelmo::update {
namespace fs = std::filesystem;
namespace {

// dpkg runs maintainer scripts and ldconfig: a fixed search path, whatever pkexec or the
// caller left in the environment.
constexpr const char* kToolPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
constexpr auto kLockPoll = std::chrono::milliseconds(200);
// Rounds of finishing; each one configures everything pending, so more than a few means a
// package whose configuration keeps failing.
constexpr int kFinishRounds = 4;

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool lockHeld(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

std::string busyText(std::chrono::seconds wait) {
  return "The package database is in use by another program and was not free within " +
         std::to_string(wait.count()) + " s";
}

}  // namespace

Result<process::RunResult> runDpkgTool(const std::string& program, const std::vector<std::string>& arguments,
                                       bool locked) {
  process::RunOptions options;
  options.environment = {kToolPath, "DEBIAN_FRONTEND=noninteractive", "LC_ALL=C"};
  if (locked) options.environment.push_back("DPKG_FRONTEND_LOCKED=1");
  options.captureOutput = true;
  options.captureErrors = true;
  auto ran = process::runToEnd(program, arguments, options);
  if (!ran) return fail("cannot start " + program + ": " + ran.error());
  return ran;
}

std::string dpkgErrorLine(const std::string& text) {
  std::string first;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(": error") != std::string::npos) return line;
    if (first.empty() && !line.empty()) first = line;
    start = end + 1;
  }
  return first;
}

std::string lastLine(std::string text) {
  text = trimmed(std::move(text));
  const auto newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

Result<DpkgSession> DpkgSession::open(const DpkgRoot& root, std::chrono::seconds wait) {
  const fs::path admin = root.adminDir();
  const int fd = ::open((admin / "lock-frontend").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd < 0) return fail("cannot open the package database's lock: " + process::osErrorText(errno));
  DpkgSession session(root, fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  while (::fcntl(fd, F_SETLK, &lock) != 0) {
    if (errno != EACCES && errno != EAGAIN) {
      return fail("cannot lock the package database: " + process::osErrorText(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) return fail(busyText(wait));
    std::this_thread::sleep_for(kLockPoll);
  }
  // A dpkg started without a frontend holds only its own lock.
  const int dpkgLock = ::open((admin / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (dpkgLock >= 0) {
    while (lockHeld(dpkgLock)) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::close(dpkgLock);
        return fail(busyText(wait));
      }
      std::this_thread::sleep_for(kLockPoll);
    }
    ::close(dpkgLock);
  }
  return session;
}

DpkgSession::DpkgSession(DpkgSession&& other) noexcept
    : root_(std::move(other.root_)), frontendLock_(other.frontendLock_) {
  other.frontendLock_ = -1;
}

DpkgSession::~DpkgSession() {
  if (frontendLock_ >= 0) ::close(frontendLock_);
}

Result<process::RunResult> DpkgSession::dpkg(const std::vector<std::string>& arguments) const {
  std::vector<std::string> all = root_.dpkgOptions();
  all.insert(all.end(), arguments.begin(), arguments.end());
  return runDpkgTool("dpkg", all, true);
}

Result<std::string> DpkgSession::audit() const {
  auto audited = dpkg({"--audit"});
  if (!audited) return fail(audited.error());
  return trimmed(audited->output);
}

Result<void> DpkgSession::finishInterrupted() const {
  std::string report;
  std::string failure;
  for (int round = 0; round < kFinishRounds; ++round) {
    auto audited = audit();
    if (!audited) return fail(audited.error());
    if (audited->empty()) return {};
    report = *audited;
    for (const char* step : {"--configure", "--triggers-only"}) {
      auto ran = dpkg({step, "--pending"});
      if (!ran) return fail(ran.error());
      if (!ran->succeeded()) failure = dpkgErrorLine(ran->errors);
    }
  }
  const std::string first = report.substr(0, report.find('\n'));
  return fail("dpkg could not finish an interrupted installation: " + (failure.empty() ? first : failure));
}

InstalledDeb DpkgSession::installed() const {
  auto shown = runDpkgTool("dpkg-query", {"--admindir=" + root_.adminDir().string(), "--show",
                                          "--showformat=${Version}\t${db:Status-Status}", std::string(kDebPackageName)});
  if (!shown || !shown->succeeded()) return {"", "not-installed"};
  const std::string line = lastLine(shown->output);
  const auto tab = line.find('\t');
  if (tab == std::string::npos) return {"", "not-installed"};
  return {line.substr(0, tab), line.substr(tab + 1)};
}

Result<std::vector<std::string>> DpkgSession::unmetDependencies(const DebFields& fields) const {
  std::vector<deb::Alternatives> wanted;
  for (const std::string* field : {&fields.preDepends, &fields.depends}) {
    auto parsed = deb::parseDependencyField(*field);
    if (!parsed) return fail(parsed.error());
    wanted.insert(wanted.end(), parsed->begin(), parsed->end());
  }
  auto listed = runDpkgTool("dpkg-query", {"--admindir=" + root_.adminDir().string(), "--show",
                                           "--showformat=" + std::string(deb::kStatusFormat)});
  if (!listed) return fail(listed.error());
  auto arch = runDpkgTool("dpkg", {"--print-architecture"});
  if (!arch || !arch->succeeded()) return fail("cannot learn the system's architecture from dpkg");
  return deb::unmetDependencies(wanted, deb::parseStatusLines(listed->output), lastLine(arch->output));
}

Result<DebFields> readDebFields(const fs::path& package) {
  auto shown = runDpkgTool("dpkg-deb", {"--show", "--showformat=${Package}\t${Version}\t${Depends}\t${Pre-Depends}\n",
                                        package.string()});
  if (!shown) return fail(shown.error());
  if (!shown->succeeded()) return fail("the package is not a Debian package: " + dpkgErrorLine(shown->errors));
  const std::string line = lastLine(shown->output);
  DebFields fields;
  std::string* parts[] = {&fields.package, &fields.version, &fields.depends, &fields.preDepends};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const auto tab = line.find('\t', start);
    *parts[i] = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace pelmo::update
