#pragma once
// The operating system's entropy source behind an interface, so tests and fuzzing can fix it.

#include <cstdint>
#include <span>

namespace pelmo::host {

class EntropySource {
 public:
  virtual ~EntropySource() = default;
  // Fills `out` completely; false when the source cannot deliver.
  virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// getrandom(2).
class SystemEntropySource final : public EntropySource {
 public:
  bool fill(std::span<std::uint8_t> out) override;
};

}  // namespace pelmo::host
