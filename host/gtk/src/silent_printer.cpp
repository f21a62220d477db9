#include "silent_printer.h"

#include "host_state.h"

#include <algorithm>
#include <cmath>

#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

namespace pelmo::host::gtk {
namespace {

// Receipts are laid out from this scheme of the receipts' own web context: a document served
// with a policy that lets it load nothing (no script, no address outside it) and that the
// page bridge never sees, since that context has none.
constexpr const char* kReceiptScheme = "pelmo-receipt";
constexpr const char* kPrinterNoticeId = "printer";
constexpr const char* kNotPrintedExiting = "the document was not printed: the application is exiting";
constexpr const char* kReceiptPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; form-action 'none'";
// The measurement runs in a script world of its own: the page's script (none in a receipt,
// the web application's on window.print()) neither sees nor disturbs it.
constexpr const char* kMeasureWorld = "pelmo-print-measure";
constexpr const char* kMeasureScript =
    "Math.ceil(Math.max(document.documentElement.scrollHeight, document.body ? document.body.scrollHeight : 0))";

// The engine lays a printed page out 1.25 times as wide as the paper is in points and then
// scales it down to the paper: one CSS pixel of the print layout is 0.8 pt on paper. The
// receipt is measured in a view of that layout width, so its lines wrap as they will print.
constexpr double kPrintShrink = 1.25;
constexpr double kMillimetresPerPoint = 25.4 / 72.0;
constexpr double kMillimetresPerPrintedPixel = kMillimetresPerPoint / kPrintShrink;
// Room below the content for what the print layout adds (the page's own margins; the
// measurement is of the screen layout, whose body margin the receipt page's print rules take
// away again).
constexpr double kHeightSlackMm = 5;
constexpr double kMinimumHeightMm = 20;
constexpr double kMaximumHeightMm = 5000;

int printLayoutPixels(double millimetres) {
  return static_cast<int>(std::ceil(millimetres / kMillimetresPerPrintedPixel));
}

}  // namespace

struct GtkSilentPrinter::Job {
  enum class Kind { Receipt, Page };
  Kind kind = Kind::Receipt;
  std::string queue;  // as configured; empty: the default printer
  std::string document;  // a receipt's HTML
  WebKitPrintOperation* operation = nullptr;  // window.print()'s, referenced
  WebKitWebView* view = nullptr;              // the page's web view, which the operation holds
  Done done;

  ~Job() {
    if (operation != nullptr) unrefOnMainThread(operation);
  }
  std::string_view what() const { return kind == Kind::Receipt ? "el recibo" : "la página"; }
};

// One document on its way to the printer: laid out (receipts in a web view of their own),
// measured, printed, given up after the time limit.
struct GtkSilentPrinter::Render {
  GtkSilentPrinter* printer = nullptr;
  std::shared_ptr<Job> job;
  print::PrinterState state;
  print::PrintOrder::Finished finished;
  GtkWidget* offscreen = nullptr;  // a receipt's own never-shown window
  WebKitWebView* view = nullptr;   // the web view whose document is printed (unowned)
  WebKitPrintOperation* operation = nullptr;  // referenced
  std::string uri;  // a receipt's address
  guint timer = 0;
  bool loaded = false;
  bool concluded = false;
};

namespace {

void detach(GtkSilentPrinter::Render* render) {
  if (render->timer != 0) g_source_remove(render->timer);
  render->timer = 0;
  if (render->view != nullptr) g_signal_handlers_disconnect_by_data(render->view, render);
  if (render->operation != nullptr) {
    g_signal_handlers_disconnect_by_data(render->operation, render);
    g_object_unref(render->operation);
    render->operation = nullptr;
  }
  if (render->offscreen != nullptr) {
    // Not from inside the engine's own signal: the window goes when the loop is idle.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer widget) -> gboolean {
      gtk_widget_destroy(GTK_WIDGET(widget));
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }, render->offscreen, nullptr);
    render->offscreen = nullptr;
  }
}

}  // namespace

GtkSilentPrinter::GtkSilentPrinter(config::PrintingSettings settings, std::shared_ptr<MainLoopGate> gate, Spawn spawn,
                                   Notice notice, std::unique_ptr<print::PrinterQueues> queues, SilentPrintLimits limits)
    : settings_(std::move(settings)),
      gate_(std::move(gate)),
      spawn_(std::move(spawn)),
      notice_(std::move(notice)),
      queues_(std::move(queues)),
      limits_(limits) {
  receiptContext_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(receiptContext_, TRUE);
  webkit_web_context_set_cache_model(receiptContext_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(receiptContext_, kReceiptScheme, onReceiptRequest, this, nullptr);
  scheduleWatch();
}

GtkSilentPrinter::~GtkSilentPrinter() {
  *alive_ = false;
  if (watchSource_ != 0) g_source_remove(watchSource_);
  for (Render* render : renders_) {
    detach(render);
    delete render;
  }
  renders_.clear();
  if (receiptContext_ != nullptr) g_object_unref(receiptContext_);
}

const std::string& GtkSilentPrinter::pageQueue() const {
  return settings_.pagePrinter.empty() ? settings_.receiptPrinter : settings_.pagePrinter;
}

std::uint64_t GtkSilentPrinter::reserve() { return order_.reserve(); }

void GtkSilentPrinter::print(std::uint64_t place, std::string document, Done done) {
  auto job = std::make_shared<Job>();
  job->queue = settings_.receiptPrinter;
  job->document = std::move(document);
  job->done = std::move(done);
  auto alive = alive_;
  bool posted = gate_->post([this, alive, place, job] {
    if (!*alive) return;
    order_.fill(place, [this, job](print::PrintOrder::Finished finished) { run(job, std::move(finished)); });
  });
  if (!posted) job->done(fail(std::string("the receipt was not printed: the application is exiting")));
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

gboolean GtkSilentPrinter::onPrintRequested(WebKitWebView* view, WebKitPrintOperation* operation, gpointer self) {
  auto* printer = static_cast<GtkSilentPrinter*>(self);
  auto job = std::make_shared<Job>();
  job->kind = Job::Kind::Page;
  job->queue = printer->pageQueue();
  job->operation = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
  job->view = view;
  // The page learns nothing of the outcome (window.print() answers nothing); the log and the
  // notice tell of a failure.
  job->done = [](Result<void>) {};
  const std::uint64_t place = printer->order_.reserve();
  printer->order_.fill(place, [printer, job](print::PrintOrder::Finished finished) {
    printer->run(job, std::move(finished));
  });
  return TRUE;  // no dialog
}

void GtkSilentPrinter::run(std::shared_ptr<Job> job, print::PrintOrder::Finished finished) {
  auto queues = queues_;
  auto gate = gate_;
  auto alive = alive_;
  bool spawned = spawn_([this, queues, gate, alive, job, finished] {
    print::PrinterState state = queues->read(job->queue);
    bool posted = gate->post([this, alive, job, state, finished] {
      if (*alive) printChecked(job, state, finished);
    });
    if (!posted) job->done(fail(std::string(kNotPrintedExiting)));
  });
  if (!spawned) {
    job->done(fail(std::string(kNotPrintedExiting)));
    finished();
  }
}

void GtkSilentPrinter::printChecked(std::shared_ptr<Job> job, const print::PrinterState& state,
                                    print::PrintOrder::Finished finished) {
  noteState(state);
  if (auto refused = print::refusal(state)) {
    concluded(job, state, fail(*refused));
    finished();
    return;
  }

  auto* render = new Render{this, job, state, std::move(finished)};
  renders_.insert(render);
  auto conclude = [](Render* render, Result<void> outcome) {
    if (render->concluded) return;
    render->concluded = true;
    GtkSilentPrinter* printer = render->printer;
    printer->renders_.erase(render);
    printer->documents_.erase(render->uri);
    detach(render);
    printer->concluded(render->job, render->state, std::move(outcome));
    auto finished = std::move(render->finished);
    delete render;
    finished();
  };
  using Conclude = void (*)(Render*, Result<void>);
  static Conclude concludeRender = conclude;

  render->timer = g_timeout_add(
      static_cast<guint>(limits_.printLimit.count()),
      [](gpointer data) -> gboolean {
        auto* render = static_cast<Render*>(data);
        render->timer = 0;
        concludeRender(render, fail("printing on the " + print::printerName(render->state) +
                                    " did not finish in time"));
        return G_SOURCE_REMOVE;
      },
      render);

  // Once the document is laid out: its height, then the print operation on a page of the
  // roll's width and that height, with no margins of its own.
  static auto startPrint = +[](Render* render, double contentHeightPx) {
    const double widthMm = render->printer->settings_.paperWidthMm;
    const double heightMm =
        std::clamp(contentHeightPx * kMillimetresPerPrintedPixel + kHeightSlackMm, kMinimumHeightMm, kMaximumHeightMm);
    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, render->state.queue.c_str());
    GtkPaperSize* paper = gtk_paper_size_new_custom("pelmo-roll", "Rollo de caja", widthMm, heightMm, GTK_UNIT_MM);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    if (render->operation == nullptr) render->operation = webkit_print_operation_new(render->view);
    webkit_print_operation_set_print_settings(render->operation, settings);
    webkit_print_operation_set_page_setup(render->operation, setup);
    gtk_paper_size_free(paper);
    g_object_unref(setup);
    g_object_unref(settings);
    g_signal_connect(render->operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                       concludeRender(static_cast<Render*>(data), {});
                     }),
                     render);
    g_signal_connect(render->operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                       auto* render = static_cast<Render*>(data);
                       concludeRender(render, fail("printing on the " + print::printerName(render->state) +
                                                   " failed: " + (error != nullptr ? error->message : "unknown error")));
                     }),
                     render);
    webkit_print_operation_print(render->operation);
  };
  static auto measure = +[](Render* render) {
    webkit_web_view_evaluate_javascript(
        render->view, kMeasureScript, -1, kMeasureWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          // The render may have been given up meanwhile; its address tells.
          auto* printer = static_cast<GtkSilentPrinter*>(data);
          Render* render = nullptr;
          for (Render* candidate : printer->renders_) {
            if (G_OBJECT(candidate->view) == source) render = candidate;
          }
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
          double height = 0;
          if (value != nullptr) {
            if (jsc_value_is_number(value)) height = jsc_value_to_double(value);
            g_object_unref(value);
          }
          g_clear_error(&error);
          if (render != nullptr && !render->concluded) startPrint(render, std::isfinite(height) ? height : 0);
        },
        render->printer);
  };

  if (job->kind == Job::Kind::Page) {
    render->operation = WEBKIT_PRINT_OPERATION(g_object_ref(job->operation));
    render->view = job->view;
    measure(render);
    return;
  }

  render->uri = std::string(kReceiptScheme) + "://receipt/" + std::to_string(++documentCount_);
  documents_[render->uri] = job->document;
  WebKitSettings* webSettings = webkit_settings_new();
  // The receipt's own script (its print-and-close handler included) never runs: script
  // elements and handler attributes are dropped while it is parsed. Script stays on only
  // for the program's measurement in its own world.
  webkit_settings_set_enable_javascript_markup(webSettings, FALSE);
  webkit_settings_set_enable_media(webSettings, FALSE);
  webkit_settings_set_enable_webgl(webSettings, FALSE);
  webkit_settings_set_enable_developer_extras(webSettings, FALSE);
  render->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", receiptContext_, "settings",
                                              webSettings, nullptr));
  g_object_unref(webSettings);
  render->offscreen = GTK_WIDGET(g_object_ref_sink(gtk_offscreen_window_new()));
  gtk_window_set_default_size(GTK_WINDOW(render->offscreen), printLayoutPixels(settings_.paperWidthMm), 200);
  gtk_container_add(GTK_CONTAINER(render->offscreen), GTK_WIDGET(render->view));
  gtk_widget_show_all(render->offscreen);

  // Only the receipt itself is shown: a refresh, a form or a link never leads elsewhere.
  g_signal_connect(render->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* render = static_cast<Render*>(data);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && render->uri == uri) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   render);
  g_signal_connect(render->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                     auto* render = static_cast<Render*>(data);
                     // A navigation the policy refused after the receipt was shown changes nothing.
                     if (render->loaded || (error != nullptr && error->domain == WEBKIT_POLICY_ERROR)) return TRUE;
                     concludeRender(render, fail("the receipt could not be laid out: " +
                                                 std::string(error != nullptr ? error->message : "unknown error")));
                     return TRUE;
                   }),
                   render);
  g_signal_connect(render->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* render = static_cast<Render*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || render->loaded) return;
                     render->loaded = true;
                     measure(render);
                   }),
                   render);
  webkit_web_view_load_uri(render->view, render->uri.c_str());
}

void GtkSilentPrinter::onReceiptRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* printer = static_cast<GtkSilentPrinter*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto found = uri != nullptr ? printer->documents_.find(uri) : printer->documents_.end();
  if (found == printer->documents_.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such receipt");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(found->second.data(), found->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", kReceiptPolicy);
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkSilentPrinter::concluded(const std::shared_ptr<Job>& job, const print::PrinterState& state,
                                 Result<void> outcome) {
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
    notice_(print::failureNotice(state, job->what()));
    scheduleWatch();
  }
  job->done(std::move(outcome));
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
  if (pageQueue() != settings_.receiptPrinter) queues.push_back(pageQueue());
  auto reader = queues_;
  auto gate = gate_;
  auto alive = alive_;
  bool spawned = spawn_([this, reader, gate, alive, queues] {
    std::vector<print::PrinterState> states;
    for (const auto& queue : queues) states.push_back(reader->read(queue));
    gate->post([this, alive, states] {
      if (!*alive) return;
      watching_ = false;
      for (const auto& state : states) noteState(state);
      scheduleWatch();
    });
  });
  if (!spawned) watching_ = false;
}

std::unique_ptr<GtkSilentPrinter> makeSilentPrinter(GtkHost::State& state) {
  GtkHost::State* host = &state;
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
  return std::make_unique<GtkSilentPrinter>(state.settings().printing, state.gate, spawn, notice,
                                            print::cupsPrinterQueues());
}

}  // namespace pelmo::host::gtk
