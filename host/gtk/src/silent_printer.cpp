#include "silent_printer.h"

#include "host_state.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <thread>

#include <pelmo/host/print/roll_document.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

namespace pelmo::host::gtk {
namespace {

constexpr const char* kPrinterNoticeId = "printer";
constexpr const char* kNotPrintedExiting = "the document was not printed: the application is exiting";
// The conversation's own deadline lies this far behind the time limit, so that the limit's
// timer, which knows what to tell the page, always decides first.
constexpr auto kConversationGrace = std::chrono::seconds(2);
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

std::string_view titleWord(print::DocumentKind kind) {
  switch (kind) {
    case print::DocumentKind::Receipt: return "receipt";
    case print::DocumentKind::Page: return "page";
    case print::DocumentKind::CashDrawer: return "cash-drawer";
  }
  return "document";
}

// The page size the scheduler's filters print the document on: its own, in points.
std::string customPageSize(double widthPt, double heightPt) {
  return "Custom." + print::pointsText(widthPt, 2) + "x" + print::pointsText(heightPt, 2);
}

}  // namespace

struct GtkSilentPrinter::Job {
  print::DocumentKind kind = print::DocumentKind::Receipt;
  std::string queue;              // as configured; empty: the default printer
  std::string html;               // a receipt's document
  WebKitWebView* view = nullptr;  // the shown page's web view, referenced
  Done done;

  ~Job() {
    if (view != nullptr) unrefOnMainThread(view);
  }
};

// One document's turn: laid out, handed over on a thread of its own, or given up when its time
// is up.
struct GtkSilentPrinter::Turn {
  std::uint64_t id = 0;
  std::shared_ptr<Job> job;
  std::shared_ptr<print::Conversation> conversation;
  print::PrintOrder::Finished finished;
  std::string title;
  std::uint64_t layout = 0;  // the layout under way, if any
  guint timer = 0;
};

GtkSilentPrinter::GtkSilentPrinter(config::PrintingSettings settings, config::CashDrawerSettings drawer,
                                   std::shared_ptr<MainLoopGate> gate, Spawn spawn, Notice notice,
                                   std::shared_ptr<print::PrinterQueues> queues, std::string rollCutter,
                                   PrintLimits limits)
    : settings_(std::move(settings)),
      drawer_(std::move(drawer)),
      gate_(std::move(gate)),
      spawn_(std::move(spawn)),
      notice_(std::move(notice)),
      queues_(std::move(queues)),
      rollCutter_(std::move(rollCutter)),
      limits_(limits),
      layout_(settings_.paperWidthMm) {
  scheduleWatch();
}

GtkSilentPrinter::~GtkSilentPrinter() {
  *alive_ = false;
  if (watchSource_ != 0) g_source_remove(watchSource_);
  for (Turn* turn : turns_) {
    turn->conversation->abandon();
    if (turn->timer != 0) g_source_remove(turn->timer);
    delete turn;
  }
  turns_.clear();
}

const std::string& GtkSilentPrinter::pageQueue() const {
  return settings_.pagePrinter.empty() ? settings_.receiptPrinter : settings_.pagePrinter;
}

std::uint64_t GtkSilentPrinter::reserve() { return order_.reserve(); }

void GtkSilentPrinter::enqueue(std::uint64_t place, std::shared_ptr<Job> job) {
  auto alive = alive_;
  bool posted = gate_->post([this, alive, place, job] {
    if (!*alive) return;
    order_.fill(place, [this, job](print::PrintOrder::Finished finished) { run(job, std::move(finished)); });
  });
  if (!posted) job->done(fail(std::string(kNotPrintedExiting)));
}

void GtkSilentPrinter::print(std::uint64_t place, std::string document, Done done) {
  auto job = std::make_shared<Job>();
  job->queue = settings_.receiptPrinter;
  job->html = std::move(document);
  job->done = std::move(done);
  enqueue(place, std::move(job));
}

void GtkSilentPrinter::openCashDrawer(std::uint64_t place, Done done) {
  auto job = std::make_shared<Job>();
  job->kind = print::DocumentKind::CashDrawer;
  job->queue = drawer_.printer.empty() ? settings_.receiptPrinter : drawer_.printer;
  job->done = std::move(done);
  enqueue(place, std::move(job));
}

void GtkSilentPrinter::release(std::uint64_t place) {
  auto alive = alive_;
  gate_->post([this, alive, place] {
    if (*alive) order_.release(place);
  });
}

void GtkSilentPrinter::takeOverPagePrinting(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(onPrintRequested), this);
}

gboolean GtkSilentPrinter::onPrintRequested(WebKitWebView* view, WebKitPrintOperation*, gpointer self) {
  auto* printer = static_cast<GtkSilentPrinter*>(self);
  auto job = std::make_shared<Job>();
  job->kind = print::DocumentKind::Page;
  job->queue = printer->pageQueue();
  job->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  // The page learns nothing of the outcome (window.print() answers nothing); the log and the
  // notice tell of a failure.
  job->done = [](Result<void>) {};
  const std::uint64_t place = printer->order_.reserve();
  printer->order_.fill(place, [printer, job](print::PrintOrder::Finished finished) {
    printer->run(job, std::move(finished));
  });
  return TRUE;  // no dialog; the page's script goes on at once
}

void GtkSilentPrinter::run(std::shared_ptr<Job> job, print::PrintOrder::Finished finished) {
  auto* turn = new Turn;
  turn->id = ++documentCount_;
  turn->job = std::move(job);
  turn->conversation =
      std::make_shared<print::Conversation>(print::Conversation::Clock::now() + limits_.printLimit + kConversationGrace);
  turn->finished = std::move(finished);
  turn->title = "pelmo-" + std::string(titleWord(turn->job->kind)) + "-" + std::to_string(getpid()) + "-" +
                std::to_string(turn->id);
  turns_.insert(turn);
  struct TimerLink {
    GtkSilentPrinter* printer;
    Turn* turn;
  };
  turn->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limits_.printLimit.count()),
      [](gpointer data) -> gboolean {
        auto* link = static_cast<TimerLink*>(data);
        link->turn->timer = 0;
        link->printer->timedOut(link->turn);
        return G_SOURCE_REMOVE;
      },
      new TimerLink{this, turn}, [](gpointer data) { delete static_cast<TimerLink*>(data); });

  const Job& what = *turn->job;
  print::Document document{what.queue, turn->title, std::string(print::kPdfFormat), {}, {}};
  if (what.kind == print::DocumentKind::CashDrawer) {
    document.format = print::kRawFormat;
    document.bytes = print::cashDrawerPulse(drawer_.pin, drawer_.pulseOnMs, drawer_.pulseOffMs);
    deliver(turn, std::move(document), "", 0);
    return;
  }
  const std::uint64_t id = turn->id;
  auto laid = [this, id, document](Result<RollLayout::Laid> laid) mutable {
    Turn* turn = nullptr;
    for (Turn* candidate : turns_) {
      if (candidate->id == id) turn = candidate;
    }
    if (turn == nullptr) {
      if (laid) g_unlink(laid->pdf.c_str());
      return;
    }
    turn->layout = 0;
    if (!laid) {
      const print::PrinterState state = assumedState(*turn->job);
      return conclude(turn, state, fail(print::failureText(state, turn->job->kind, laid.error())),
                      print::failureNotice(state, turn->job->kind));
    }
    deliver(turn, std::move(document), laid->pdf, laid->bottomMarginPt);
  };
  turn->layout = what.kind == print::DocumentKind::Receipt ? layout_.layReceipt(what.html, std::move(laid))
                                                            : layout_.layPage(what.view, std::move(laid));
}

void GtkSilentPrinter::deliver(Turn* turn, print::Document document, std::string pdfFile, double bottomMarginPt) {
  auto conversation = turn->conversation;
  auto queues = queues_;
  auto gate = gate_;
  auto alive = alive_;
  const std::uint64_t id = turn->id;
  const double widthPt = settings_.paperWidthMm * kPointsPerMillimetre;
  // A thread of its own: the print system may not answer for as long as the time limit, and
  // then for longer, which must hold up neither the main thread nor the worker pool.
  std::thread([this, conversation, queues, gate, alive, id, widthPt, bottomMarginPt, cutter = rollCutter_,
               document = std::move(document), pdfFile = std::move(pdfFile)]() mutable {
    print::Delivery delivery;
    delivery.state = print::PrinterState{document.queue, document.queue.empty(), print::PrinterCondition::Ready, ""};
    bool ready = true;
    if (!pdfFile.empty()) {
      auto cut = print::cutInRollCutter(cutter, pdfFile, bottomMarginPt, conversation->remaining());
      g_unlink(pdfFile.c_str());
      if (cut) {
        document.bytes = std::move(cut->pdf);
        document.options.emplace_back("PageSize", customPageSize(widthPt, cut->heightPt));
      } else {
        delivery.error = cut.error();
        ready = false;
      }
    }
    if (ready) delivery = queues->deliver(document, *conversation);
    gate->post([this, alive, id, delivery = std::move(delivery)] {
      if (!*alive) return;
      for (Turn* turn : turns_) {
        if (turn->id == id) return delivered(turn, delivery);
      }
    });
  }).detach();
}

void GtkSilentPrinter::delivered(Turn* turn, const print::Delivery& delivery) {
  const print::DocumentKind kind = turn->job->kind;
  switch (delivery.outcome) {
    case print::Delivery::Outcome::Delivered:
      return conclude(turn, delivery.state, {}, "");
    case print::Delivery::Outcome::Refused:
      return conclude(turn, delivery.state, fail(*print::refusal(delivery.state)), print::failureNotice(delivery.state, kind));
    case print::Delivery::Outcome::Failed:
      return conclude(turn, delivery.state, fail(print::failureText(delivery.state, kind, delivery.error)),
                      print::failureNotice(delivery.state, kind));
    case print::Delivery::Outcome::Abandoned:
      return;  // the time limit's answer has been given
  }
}

void GtkSilentPrinter::timedOut(Turn* turn) {
  const print::Conversation::Progress progress = turn->conversation->abandon();
  // Finished just now: its outcome is on its way and tells the truth.
  if (progress.stage == print::DeliveryStage::Done) return;
  print::PrinterState state = assumedState(*turn->job);
  if (!progress.queue.empty()) state.queue = progress.queue;
  // A job that may exist is held: it is cancelled once the scheduler answers again, so it never
  // prints later. One whose release was on its way may already print.
  if (progress.stage >= print::DeliveryStage::Creating) {
    abandoned_.push_back(print::AbandonedJob{progress.queue, turn->title, progress.jobId});
  }
  const bool mayStillHappen = progress.stage == print::DeliveryStage::Releasing;
  conclude(turn, state, fail(print::timeoutText(state, turn->job->kind, mayStillHappen)),
           print::timeoutNotice(state, turn->job->kind, mayStillHappen));
  failureWaitsForReady_ = true;
}

print::PrinterState GtkSilentPrinter::assumedState(const Job& job) const {
  return print::PrinterState{job.queue, job.queue.empty(), print::PrinterCondition::Ready, ""};
}

void GtkSilentPrinter::conclude(Turn* turn, const print::PrinterState& state, Result<void> outcome,
                                const std::string& notice) {
  turns_.erase(turn);
  if (turn->timer != 0) g_source_remove(turn->timer);
  if (turn->layout != 0) layout_.cancel(turn->layout);
  noteState(state);
  if (outcome) {
    if (failureShown_ && state.queue == failedQueue_) {
      failureShown_ = false;
      notice_("");
    }
  } else {
    log::warning("document not printed on the " + log::printable(print::printerName(state)) + ": " +
                 log::printable(outcome.error()));
    failureShown_ = true;
    failureWaitsForReady_ = !print::acceptsDocuments(state.condition);
    failedQueue_ = state.queue;
    notice_(notice);
    scheduleWatch();
  }
  std::shared_ptr<Job> job = std::move(turn->job);
  auto finished = std::move(turn->finished);
  delete turn;
  job->done(std::move(outcome));
  finished();
}

void GtkSilentPrinter::noteState(const print::PrinterState& state) {
  const std::string key = state.isDefault ? std::string() : state.queue;
  auto previous = logged_.find(key);
  if (previous == logged_.end() || previous->second != state.condition) {
    logged_[key] = state.condition;
    std::string line = log::printable(print::printerName(state)) + ": " +
                       std::string(print::conditionName(state.condition));
    if (!state.detail.empty()) line += " (" + log::printable(state.detail) + ")";
    log::info(line);
  }
  if (failureShown_ && failureWaitsForReady_ && state.queue == failedQueue_ && print::acceptsDocuments(state.condition)) {
    failureShown_ = false;
    notice_("");
  }
}

void GtkSilentPrinter::scheduleWatch() {
  if (watchSource_ != 0) g_source_remove(watchSource_);
  const auto interval = failureShown_ ? limits_.failureWatchInterval : limits_.watchInterval;
  watchSource_ = g_timeout_add(static_cast<guint>(interval.count()), [](gpointer self) -> gboolean {
    auto* printer = static_cast<GtkSilentPrinter*>(self);
    printer->watchSource_ = 0;
    printer->watch();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkSilentPrinter::watch() {
  if (watching_) return;
  watching_ = true;
  std::vector<std::string> queues{settings_.receiptPrinter};
  for (const std::string* other : std::initializer_list<const std::string*>{&pageQueue(), &drawer_.printer}) {
    if (!other->empty() && std::find(queues.begin(), queues.end(), *other) == queues.end()) queues.push_back(*other);
  }
  auto reader = queues_;
  auto gate = gate_;
  auto alive = alive_;
  const auto limit = limits_.stateLimit;
  std::vector<print::AbandonedJob> abandoned = abandoned_;
  bool spawned = spawn_([this, reader, gate, alive, queues, limit, abandoned] {
    std::vector<print::PrinterState> states;
    for (const auto& queue : queues) states.push_back(reader->read(queue, limit));
    std::vector<print::AbandonedJob> gone;
    for (const auto& job : abandoned) {
      if (reader->cancel(job, limit)) gone.push_back(job);
    }
    gate->post([this, alive, states, gone] {
      if (!*alive) return;
      watching_ = false;
      std::erase_if(abandoned_, [&](const print::AbandonedJob& job) {
        return std::any_of(gone.begin(), gone.end(), [&](const print::AbandonedJob& cancelled) {
          return cancelled.title == job.title;
        });
      });
      for (const auto& state : states) noteState(state);
      scheduleWatch();
    });
  });
  if (!spawned) watching_ = false;
}

std::unique_ptr<GtkSilentPrinter> makeSilentPrinter(GtkHost::State& state) {
  GtkHost::State* host = &state;
  std::string cutter = state.options.rollCutter;
  // Without its own path the program knows no cutter (never one in the working folder): every
  // receipt then answers that the cutter cannot be started.
  if (cutter.empty() && !state.executable.empty()) {
    gchar* folder = g_path_get_dirname(state.executable.c_str());
    cutter = std::string(folder) + "/" + std::string(print::kRollCutterName);
    g_free(folder);
  }
  auto spawn = [host](std::function<void()> work) { return host->spawn(std::move(work)); };
  // The notice goes to the window "main", where the person at the till looks.
  auto notice = [host](const std::string& text) {
    auto window = host->window("main");
    if (!window) return;
    if (text.empty()) {
      window->clearNotice(kPrinterNoticeId);
    } else {
      window->showNotice(WindowNotice{kPrinterNoticeId, WindowNotice::Kind::Error, text, "", {}});
    }
  };
  return std::make_unique<GtkSilentPrinter>(state.settings().printing, state.settings().cashDrawer, state.gate, spawn,
                                            notice, print::cupsPrinterQueues(), std::move(cutter), state.options.printing);
}

}  // namespace pelmo::host::gtk
