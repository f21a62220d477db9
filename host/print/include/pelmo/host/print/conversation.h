#pragma once
// One document's conversation with the print system, shared by the thread that holds it and the
// program that waits for it. The thread says how far it has got before each step; the program
// may give the conversation up at any time (its time limit is up), which shuts the connection
// down under whatever wait the thread is in and lets no later step start. What the program then
// must do follows from the step the conversation had reached.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace pelmo::host::print {

// The steps of handing a document over, in order.
enum class DeliveryStage {
  Querying,   // connecting and reading the queue's state: nothing is in the queue
  Creating,   // the job is being created, held: it may exist under the document's title
  Sending,    // a held job exists (jobId); it prints only once released
  Releasing,  // the release is on its way: the job may print
  Done,       // handed over, refused or failed; nothing more happens
};

class Conversation {
 public:
  using Clock = std::chrono::steady_clock;
  // `onStep` (tests) runs on the conversation's thread as each step starts, before its request
  // is sent: a test stops the scheduler there to hold the conversation at that step.
  using Step = std::function<void(DeliveryStage)>;
  explicit Conversation(Clock::time_point deadline, Step onStep = {}) : deadline_(deadline), onStep_(std::move(onStep)) {}
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // The conversation's thread. False once the conversation is given up or past its deadline:
  // the step must not start.
  bool advance(DeliveryStage stage);
  void setJob(std::string queue, int jobId);
  // The connection in use (-1: none), so that giving up can shut it down. Set it to -1 before
  // the connection is closed.
  void useSocket(int fd);
  // Not given up and before the deadline; whether a wait may go on.
  bool goesOn() const;
  std::chrono::milliseconds remaining() const;

  struct Progress {
    DeliveryStage stage = DeliveryStage::Querying;
    std::string queue;  // the queue the job went to (the default printer resolved)
    int jobId = 0;      // 0: no job known
  };
  // Any thread: gives the conversation up and answers how far it had got.
  Progress abandon();
  Progress progress() const;
  bool abandoned() const;

 private:
  mutable std::mutex mutex_;
  const Clock::time_point deadline_;
  const Step onStep_;
  bool abandoned_ = false;
  int socket_ = -1;
  Progress progress_;
};

}  // namespace pelmo::host::print
