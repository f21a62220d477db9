#pragma once
// A fixed pool of worker threads running queued tasks in submission order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pelmo::tasks {

class WorkerPool {
 public:
  // `threads` 0 means one per hardware thread, at least four: commands such as dialogs
  // block their worker while the user answers, so a pool of one or two would stall.
  explicit WorkerPool(std::size_t threads = 0);
  ~WorkerPool();  // runs what is queued, then joins

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; returns false once the pool is shutting down.
  bool submit(std::function<void()> task);

  // Stops taking tasks, lets the workers finish the queue and joins them. Idempotent.
  void shutdown();

  std::size_t size() const { return workers_.size(); }

 private:
  void workerLoop();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace pelmo::tasks
