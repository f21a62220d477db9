#include <pelmo/host/print/conversation.h>

#include <sys/socket.h>

namespace pelmo::host::print {

bool Conversation::advance(DeliveryStage stage) {
  {
    std::lock_guard lock(mutex_);
    if (abandoned_ || (stage != DeliveryStage::Done && Clock::now() >= deadline_)) return false;
    progress_.stage = stage;
  }
  if (onStep_) onStep_(stage);
  return true;
}

void Conversation::setJob(std::string queue, int jobId) {
  std::lock_guard lock(mutex_);
  progress_.queue = std::move(queue);
  progress_.jobId = jobId;
}

void Conversation::useSocket(int fd) {
  std::lock_guard lock(mutex_);
  socket_ = fd;
  // Given up before the connection was made: it is shut down at once.
  if (abandoned_ && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

bool Conversation::goesOn() const {
  std::lock_guard lock(mutex_);
  return !abandoned_ && Clock::now() < deadline_;
}

std::chrono::milliseconds Conversation::remaining() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 ? left : std::chrono::milliseconds(0);
}

Conversation::Progress Conversation::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  return progress_;
}

Conversation::Progress Conversation::progress() const {
  std::lock_guard lock(mutex_);
  return progress_;
}

bool Conversation::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

}  // namespace pelmo::host::print
