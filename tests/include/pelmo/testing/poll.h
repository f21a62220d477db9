#pragma once
// Waiting for something another process does (a scheduler, a window manager, a child): the
// condition is asked again every `interval` until it holds or `timeout` has passed.

#include <chrono>
#include <thread>

namespace pelmo::testing {

// Whether `done()` held before the time was up.
template <typename Condition>
bool pollUntil(Condition done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace pelmo::testing
