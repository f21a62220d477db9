#pragma once
// Printing straight to the till's printer, without a dialog: receipts laid out in a web view of
// their own that is never shown, and window.print() of the shown page taken over from the web
// view's print dialog. Before each document the queue's state is read from the print system;
// a queue that cannot print gets the error answer and nothing is sent. The printer's state is
// written to the support log when it changes, and a document that failed is told in the
// window's notice "printer" until the printer is ready again. Private to the backend.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/config/app_settings.h>
#include <pelmo/host/print/print_order.h>
#include <pelmo/host/print/printer_queues.h>
#include <pelmo/host/printing.h>

#include "main_loop.h"

namespace pelmo::host::gtk {

struct SilentPrintLimits {
  // A document not handed to the printer within this time is given up with an error.
  std::chrono::milliseconds printLimit = std::chrono::seconds(30);
  // How often the printers' states are read while all is well, and while a failure is shown.
  std::chrono::milliseconds watchInterval = std::chrono::seconds(10);
  std::chrono::milliseconds failureWatchInterval = std::chrono::seconds(2);
};

class GtkSilentPrinter final : public SilentPrinter {
 public:
  // Main thread. `spawn` runs work on the host's worker pool; `notice` shows (text) or clears
  // (empty text) the window's printer notice.
  using Spawn = std::function<bool(std::function<void()>)>;
  using Notice = std::function<void(const std::string& text)>;
  GtkSilentPrinter(config::PrintingSettings settings, std::shared_ptr<MainLoopGate> gate, Spawn spawn, Notice notice,
                   std::unique_ptr<print::PrinterQueues> queues, SilentPrintLimits limits = {});
  ~GtkSilentPrinter() override;

  std::uint64_t reserve() override;
  void print(std::uint64_t place, std::string document, Done done) override;
  void release(std::uint64_t place) override;
  int paperWidthMm() const override { return settings_.paperWidthMm; }

  // Main thread: window.print() of this web view goes to the page printer from now on.
  void takeOverPagePrinting(WebKitWebView* view);

  struct Job;
  struct Render;

 private:
  const std::string& pageQueue() const;
  // Main thread: reads the queue's state on a worker, then prints or refuses.
  void run(std::shared_ptr<Job> job, print::PrintOrder::Finished finished);
  void printChecked(std::shared_ptr<Job> job, const print::PrinterState& state, print::PrintOrder::Finished finished);
  void concluded(const std::shared_ptr<Job>& job, const print::PrinterState& state, Result<void> outcome);
  void noteState(const print::PrinterState& state);
  void scheduleWatch();
  void watch();

  static gboolean onPrintRequested(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self);
  static void onReceiptRequest(WebKitURISchemeRequest* request, gpointer self);

  config::PrintingSettings settings_;
  std::shared_ptr<MainLoopGate> gate_;
  Spawn spawn_;
  Notice notice_;
  std::shared_ptr<print::PrinterQueues> queues_;
  SilentPrintLimits limits_;
  print::PrintOrder order_;
  WebKitWebContext* receiptContext_ = nullptr;
  std::map<std::string, std::string> documents_;  // the receipt addresses being laid out
  std::set<Render*> renders_;                     // documents on their way to the printer
  std::uint64_t documentCount_ = 0;
  std::map<std::string, print::PrinterCondition> logged_;  // the last state logged per queue
  bool failureShown_ = false;
  bool failureWaitsForReady_ = false;  // a refusal: cleared once the queue accepts documents
  std::string failedQueue_;
  bool watching_ = false;
  guint watchSource_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pelmo::host::gtk
