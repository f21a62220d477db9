/*
 * Keeps one process-wide sink and, outside its mutex, the lowest level that sink wants. Replacing
 * the sink changes both under the mutex. A writer tests the level without locking, so an unwanted
 * record never waits for another thread.
 */
#include <pelmo/support/log.h>

#include <atomic>
#include <mutex>

namespace pelmo::log {
namespace {

std::atomic<int> minimumLevel{static_cast<int>(Level::Off)};

struct SinkSlot {
  std::mutex mutex;
  Sink sink;
};

SinkSlot& slot() {
  // Never destroyed: detached threads may write while the process ends.
  static auto* instance = new SinkSlot;
  return *instance;
}

}  // namespace

void setSink(Sink sink, Level minimum) {
  auto& current = slot();
  std::lock_guard lock(current.mutex);
  const bool installed = static_cast<bool>(sink);
  current.sink = std::move(sink);
  minimumLevel.store(installed ? static_cast<int>(minimum) : static_cast<int>(Level::Off));
}

void removeSink() { setSink({}, Level::Off); }

bool enabled(Level level) {
  return level != Level::Off && static_cast<int>(level) >= minimumLevel.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view message) {
  if (!enabled(level)) return;
  auto& current = slot();
  std::lock_guard lock(current.mutex);
  // setSink may have run since the first test, so sink and level are checked again under the lock.
  // The sink runs with the mutex held and therefore must not write records.
  if (current.sink && static_cast<int>(level) >= minimumLevel.load(std::memory_order_relaxed)) {
    current.sink(level, message);
  }
}

}  // namespace pelmo::log
