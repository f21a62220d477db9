#pragma once
// The install helper's use of dpkg on the root its bundle belongs to: waiting for a package
// database another program holds, finishing interrupted runs, reading a package's fields and
// checking its dependencies before anything is unpacked.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <pelmo/process/run.h>
#include <pelmo/support/result.h>
#include <pelmo/update/deb_install.h>

namespace pelmo::update {

struct DebFields {
  std::string package;
  std::string version;
  std::string depends;
  std::string preDepends;
};

// pelmo-desktop in the database: its version and state ("not-installed" when unknown).
struct InstalledDeb {
  std::string version;
  std::string state;
};

class DpkgSession {
 public:
  // Takes the database's frontend lock and waits until dpkg's own lock is free, within `wait`.
  static Result<DpkgSession> open(const DpkgRoot& root, std::chrono::seconds wait);
  DpkgSession(DpkgSession&& other) noexcept;
  DpkgSession& operator=(DpkgSession&&) = delete;
  ~DpkgSession();

  // Runs dpkg on the root with `arguments`, under the lock this session holds.
  Result<process::RunResult> dpkg(const std::vector<std::string>& arguments) const;
  // What `dpkg --audit` reports; empty when the database is consistent.
  Result<std::string> audit() const;
  // Configures what an interrupted run left unpacked or half-configured and runs pending
  // triggers, until the audit is clean. Fails with what the audit still reports.
  Result<void> finishInterrupted() const;
  InstalledDeb installed() const;
  // The dependencies of `fields` that the database does not satisfy, as written in the package.
  Result<std::vector<std::string>> unmetDependencies(const DebFields& fields) const;

  const DpkgRoot& root() const { return root_; }

 private:
  DpkgSession(DpkgRoot root, int frontendLock) : root_(std::move(root)), frontendLock_(frontendLock) {}
  DpkgRoot root_;
  int frontendLock_ = -1;
};

// The fields of a package file.
Result<DebFields> readDebFields(const std::filesystem::path& package);

// A tool run with a fixed search path and the C locale; `locked` tells dpkg the frontend lock
// is held by its caller.
Result<process::RunResult> runDpkgTool(const std::string& program, const std::vector<std::string>& arguments,
                                       bool locked = false);

// dpkg's error line in its output, else its first line.
std::string dpkgErrorLine(const std::string& text);
// The last line of a tool's output, without trailing blanks.
std::string lastLine(std::string text);

}  // namespace pelmo::update
