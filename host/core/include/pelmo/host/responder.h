#pragma once
// The answer side of one page call. Whoever holds the responder answers it exactly once,
// from any thread; later answers are ignored. The host's delivery function takes care of
// reaching the page on the main thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <pelmo/host/types.h>

namespace pelmo::host {

struct Reply {
  bool ok = true;
  Body body;  // JSON value, or bytes for commands that return bytes
};

class Responder {
 public:
  using Deliver = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Deliver deliver);

  // Success with a JSON value (null for a command that returns nothing).
  void resolve(Json value) const;
  // Success with raw bytes.
  void resolveBytes(Bytes bytes) const;
  // Failure; a text travels to the page as a JSON string.
  void reject(Json value) const;
  void reject(std::string text) const { reject(Json(std::move(text))); }
  void reject(const char* text) const { reject(Json(text)); }

  void answer(Reply reply) const;
  bool answered() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  struct State {
    std::atomic<bool> answered{false};
    Deliver deliver;
  };
  std::shared_ptr<State> state_;
};

}  // namespace pelmo::host
