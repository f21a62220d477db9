#pragma once
// What every started program gets: an argument vector without embedded NULs, an empty signal
// mask and the default action for SIGPIPE (the host may block or ignore signals, and both
// would be inherited across exec).

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace pelmo::process::detail {

// NUL-terminated pointers into `program` and `arguments`; they must outlive the vector.
// Empty when any of the texts contains a NUL byte, which no argument vector can carry.
std::vector<char*> argumentVector(const std::string& program, const std::vector<std::string>& arguments);

// Attributes for posix_spawn with a clean signal state; destroys itself.
class SpawnAttributes {
 public:
  SpawnAttributes();
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace pelmo::process::detail
