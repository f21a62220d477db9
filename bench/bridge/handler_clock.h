#pragma once
// Main-thread time spent handling one message-channel message, per side: from an emission hook
// of the content manager's "script-message-received", which runs before any handler, to a
// handler connected after all others. It measures the handler in place, with the caches as a
// real round trip leaves them, where a loop of calls in isolation would find them warm.

#include <memory>

namespace pelmo::bench {

class HandlerClock {
 public:
  static constexpr int kSides = 3;

  HandlerClock();
  ~HandlerClock();
  HandlerClock(const HandlerClock&) = delete;
  HandlerClock& operator=(const HandlerClock&) = delete;

  // Times the messages for `handlerName` on the web view's content manager as `side`.
  void watch(void* webView, const char* handlerName, int side);
  void reset();
  // Mean microseconds per message of a side, or a negative value if it had none.
  double microsecondsPerMessage(int side) const;

  struct Watch;

 private:
  unsigned signal_ = 0;
  unsigned long hook_ = 0;
  long long started_ = 0;
  long long total_[kSides] = {};
  long long count_[kSides] = {};
  std::unique_ptr<Watch> watches_[kSides];
};

}  // namespace pelmo::bench
