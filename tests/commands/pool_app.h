#pragma once
// Host applications for the command tests: spawn() runs work on a real worker pool (or, for
// ManualApp, queues it until the test runs it), everything else is inert.

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pelmo/host/app.h>
#include <pelmo/testing/inert_app.h>
#include <pelmo/host/invocation.h>
#include <pelmo/tasks/worker_pool.h>

namespace pelmo::commands::testing {

using InertApp = pelmo::testing::InertApp;

class PoolApp final : public InertApp {
 public:
  bool spawn(std::function<void()> work) override { return pool_.submit(std::move(work)); }
  void stopPool() { pool_.shutdown(); }

 private:
  tasks::WorkerPool pool_{4};
};

class ManualApp final : public InertApp {
 public:
  bool spawn(std::function<void()> work) override {
    queued.push_back(std::move(work));
    return true;
  }
  void runQueued() {
    auto work = std::move(queued);
    queued.clear();
    for (auto& task : work) task();
  }
  std::vector<std::function<void()>> queued;
};

// One page call and the answer it got.
struct PageCall {
  host::Invocation invocation;
  std::shared_ptr<std::promise<host::Reply>> promise = std::make_shared<std::promise<host::Reply>>();
  std::future<host::Reply> future = promise->get_future();
  std::shared_ptr<std::atomic<int>> answers = std::make_shared<std::atomic<int>>(0);
};

inline std::unique_ptr<PageCall> makePageCall(host::App& app, std::string name, host::Body payload) {
  auto call = std::make_unique<PageCall>();
  call->invocation.identifier = name;
  call->invocation.command = std::move(name);
  call->invocation.payload = std::move(payload);
  call->invocation.app = &app;
  call->invocation.responder = host::Responder([promise = call->promise, answers = call->answers](host::Reply reply) {
    if (answers->fetch_add(1) == 0) promise->set_value(std::move(reply));
  });
  return call;
}

// The reply as "ok <json>" or "error <json>".
inline std::string describe(const host::Reply& reply) {
  const auto* json = std::get_if<host::Json>(&reply.body);
  return std::string(reply.ok ? "ok " : "error ") + (json ? json->dump() : std::string("<bytes>"));
}

}  // namespace pelmo::commands::testing
