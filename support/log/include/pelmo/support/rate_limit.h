#pragma once
// Rate limiting for lines a page can cause: a burst passes, then one a period; what is held
// back is counted so the next line that passes can say how many were dropped.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace pelmo::log {

class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // Up to `burst` events pass at once; afterwards one passes every `period`.
  RateLimit(std::uint32_t burst, Clock::duration period);

  // An event at `now`: nothing when it is held back, else the number of events held back
  // since the last one that passed. Any thread.
  std::optional<std::uint64_t> admit(Clock::time_point now = Clock::now());

  // The events held back since the last one that passed, and that count set to zero.
  std::uint64_t takeDropped();

 private:
  std::mutex mutex_;
  const double burst_;
  const Clock::duration period_;
  double tokens_;
  Clock::time_point refilled_{};
  bool started_ = false;
  std::uint64_t dropped_ = 0;
};

}  // namespace pelmo::log
