/*
 * Runs print jobs one after another in the order their places were reserved, whatever order the
 * jobs arrive in. Filling a place, releasing one and finishing a job each try the earliest place
 * next, so a place still waiting for its job holds back the later ones.
 */
#include <pelmo/host/print/print_order.h>

#include <memory>
#include <utility>

namespace pelmo::host::print {

std::uint64_t PrintOrder::reserve() {
  const std::uint64_t place = next_++;
  places_.emplace(place, Job{});
  return place;
}

void PrintOrder::fill(std::uint64_t place, Job job) {
  auto it = places_.find(place);
  if (it == places_.end() || it->second || !job) return;
  it->second = std::move(job);
  startNext();
}

void PrintOrder::release(std::uint64_t place) {
  auto it = places_.find(place);
  if (it == places_.end() || it->second) return;
  places_.erase(it);
  startNext();
}

void PrintOrder::startNext() {
  if (running_ || places_.empty()) return;
  auto first = places_.begin();
  if (!first->second) return;  // the earliest document has not arrived yet
  running_ = true;
  const std::uint64_t place = first->first;
  Job job = std::move(first->second);
  // The place stays taken (and counted) while its job runs.
  first->second = [](Finished) {};
  // Shared by all copies of the callback, so a repeated call does nothing.
  auto done = std::make_shared<bool>(false);
  job([this, place, done] {
    if (*done) return;
    *done = true;
    places_.erase(place);
    running_ = false;
    startNext();
  });
}

}  // namespace pelmo::host::print
