#pragma once
// Printing straight to the till's printer, without a dialog, and the cash drawer wired to it:
// the order documents go in, one time limit for each from its turn to its hand-over, what the
// page and the window's notice "printer" are told, and the printers' states watched and written
// to the support log when they change. The layout is the roll layout's (print_layout.h), the
// conversation with the print system the printer queues' (pelmo/host/print), held on a thread of
// its own per document so a scheduler that does not answer holds up nothing else. Private to
// the backend.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/config/app_settings.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/host/print/print_order.h>
#include <pelmo/host/print/printer_queues.h>
#include <pelmo/host/printing.h>

#include "main_loop.h"
#include "print_layout.h"

namespace pelmo::host::gtk {

class GtkSilentPrinter final : public SilentPrinter {
 public:
  // Main thread. `spawn` runs work on the host's worker pool; `notice` shows (text) or clears
  // (empty text) the window's printer notice; `rollCutter` is the program that cuts each laid-out
  // document to its content.
  using Spawn = std::function<bool(std::function<void()>)>;
  using Notice = std::function<void(const std::string& text)>;
  GtkSilentPrinter(config::PrintingSettings settings, config::CashDrawerSettings drawer,
                   std::shared_ptr<MainLoopGate> gate, Spawn spawn, Notice notice,
                   std::shared_ptr<print::PrinterQueues> queues, std::string rollCutter, PrintLimits limits = {});
  ~GtkSilentPrinter() override;

  std::uint64_t reserve() override;
  void print(std::uint64_t place, std::string document, Done done) override;
  void openCashDrawer(std::uint64_t place, Done done) override;
  void release(std::uint64_t place) override;
  int paperWidthMm() const override { return settings_.paperWidthMm; }

  // Main thread: window.print() of this web view goes to the page printer from now on.
  void takeOverPagePrinting(WebKitWebView* view);

  struct Job;
  struct Turn;

 private:
  void enqueue(std::uint64_t place, std::shared_ptr<Job> job);
  const std::string& pageQueue() const;
  // Main thread: one document's turn, from its layout to its hand-over or its time limit.
  void run(std::shared_ptr<Job> job, print::PrintOrder::Finished finished);
  void deliver(Turn* turn, print::Document document, std::string pdfFile, double bottomMarginPt);
  void delivered(Turn* turn, const print::Delivery& delivery);
  void timedOut(Turn* turn);
  void conclude(Turn* turn, const print::PrinterState& state, Result<void> outcome, const std::string& notice);
  print::PrinterState assumedState(const Job& job) const;
  void noteState(const print::PrinterState& state);
  void scheduleWatch();
  void watch();

  static gboolean onPrintRequested(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);

  config::PrintingSettings settings_;
  config::CashDrawerSettings drawer_;
  std::shared_ptr<MainLoopGate> gate_;
  Spawn spawn_;
  Notice notice_;
  std::shared_ptr<print::PrinterQueues> queues_;
  std::string rollCutter_;
  PrintLimits limits_;
  print::PrintOrder order_;
  RollLayout layout_;
  std::set<Turn*> turns_;  // documents on their way to the printer
  std::uint64_t documentCount_ = 0;
  std::vector<print::AbandonedJob> abandoned_;  // held jobs to cancel once the scheduler answers
  std::map<std::string, print::PrinterCondition> logged_;  // the last state logged per queue
  bool failureShown_ = false;
  bool failureWaitsForReady_ = false;  // a refusal or a time-out: cleared once the queue is ready
  std::string failedQueue_;
  bool watching_ = false;
  guint watchSource_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmo::host::gtk
