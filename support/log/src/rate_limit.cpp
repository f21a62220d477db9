/*
 * A token bucket under one mutex: time earns tokens, an admitted event spends one, and a refused
 * event is counted.
 */
#include <pelmo/support/rate_limit.h>

#include <algorithm>

namespace pelmo::log {

RateLimit::RateLimit(std::uint32_t burst, Clock::duration period)
    : burst_(static_cast<double>(burst)), period_(period), tokens_(static_cast<double>(burst)) {}

std::optional<std::uint64_t> RateLimit::admit(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // The first event only starts the clock, as the bucket begins full.
  if (!started_) {
    started_ = true;
    refilled_ = now;
  } else if (now > refilled_) {
    // Fractions are kept: with a period of 2 s, 1 s earns 0.5. An earlier `now` earns nothing.
    const double earned = std::chrono::duration<double>(now - refilled_) / std::chrono::duration<double>(period_);
    tokens_ = std::min(burst_, tokens_ + earned);
    refilled_ = now;
  }
  if (tokens_ < 1.0) {
    ++dropped_;
    return std::nullopt;
  }
  tokens_ -= 1.0;
  const std::uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

std::uint64_t RateLimit::takeDropped() {
  std::lock_guard lock(mutex_);
  const std::uint64_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

}  // namespace pelmo::log
