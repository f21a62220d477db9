#pragma once
// The order in which documents are printed: places are taken as calls arrive, their documents
// may be handed in any order, and each is printed only after every earlier place is done (or
// given up), one at a time, so receipts come out in the order they were asked for and none is
// lost when several arrive at once. Main thread only.

#include <cstdint>
#include <functional>
#include <map>

namespace pelmo::host::print {

class PrintOrder {
 public:
  // Called when the job has finished, successfully or not; the next place then starts.
  using Finished = std::function<void()>;
  using Job = std::function<void(Finished finished)>;

  std::uint64_t reserve();
  // The job of a reserved place. A place that is unknown or already filled is ignored.
  void fill(std::uint64_t place, Job job);
  // Gives a reserved, unfilled place up; a filled or unknown one is left alone.
  void release(std::uint64_t place);

  // Places taken and not yet finished (the running one included).
  std::size_t pending() const { return places_.size(); }

 private:
  void startNext();

  std::uint64_t next_ = 1;
  bool running_ = false;
  // Reserved places in order; an empty job means its document has not arrived yet.
  std::map<std::uint64_t, Job> places_;
};

}  // namespace pelmo::host::print
