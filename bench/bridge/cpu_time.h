#pragma once
// CPU time of this process and of the web and network processes it started, read from the kernel's
// per-thread run-time counters (nanoseconds, all threads summed). Taken around each batch of a
// round trip, it tells where a side's time goes more steadily than its latency does: wall time
// on a shared machine scatters with the load, while a round trip's CPU time barely moves.

namespace pelmo::bench {

struct CpuTime {
  long long ui = 0;   // this process
  long long web = 0;  // every web and network process descended from it

  // The counters now.
  static CpuTime now();

  CpuTime operator-(const CpuTime& earlier) const { return {ui - earlier.ui, web - earlier.web}; }
  CpuTime& operator+=(const CpuTime& more) {
    ui += more.ui;
    web += more.web;
    return *this;
  }
};

}  // namespace pelmo::bench
