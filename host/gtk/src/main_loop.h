#pragma once
// Posting work to the default main context from any thread. A gate closes when the host's
// loop has ended: posting then fails, and work already queued is dropped unrun.

#include <atomic>
#include <functional>
#include <memory>

namespace pelmo::host::gtk {

class MainLoopGate : public std::enable_shared_from_this<MainLoopGate> {
 public:
  static std::shared_ptr<MainLoopGate> create() { return std::shared_ptr<MainLoopGate>(new MainLoopGate()); }

  // Queues `work` on the default main context; false once the gate is closed.
  bool post(std::function<void()> work);
  void close() { open_.store(false); }
  bool isOpen() const { return open_.load(); }

 private:
  MainLoopGate() = default;
  std::atomic<bool> open_{true};
};

// True on the thread that built the first host (the process's main thread).
bool onMainThread();
void markMainThread();

// Drops a GObject reference on the main thread (WebKit objects must not be released elsewhere).
void unrefOnMainThread(void* object);

}  // namespace pelmo::host::gtk
