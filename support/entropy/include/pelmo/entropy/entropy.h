#pragma once
// Bytes from the operating system's entropy source.

#include <cstddef>
#include <cstdint>
#include <span>

#include <pelmo/support/result.h>

namespace pelmo::entropy {

// Fills `out` completely from the kernel's random source (getrandom(2) on Linux, blocking
// until the pool is initialised). Fails with the system's error text.
Result<void> fill(std::span<std::uint8_t> out);

// A source of random bytes that tests and fuzz targets can replace with a fixed one.
class Source {
 public:
  virtual ~Source() = default;
  virtual Result<void> fill(std::span<std::uint8_t> out) = 0;
};

// The operating system's source.
Source& systemSource();

}  // namespace pelmo::entropy
