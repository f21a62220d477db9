#include "print_layout.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace pelmo::host::gtk {
namespace {

// Receipts are laid out from this scheme of the receipts' own web context: a document served
// with a policy that lets it load nothing (no script, no address outside it) and that the
// page bridge never sees, since that context has none.
constexpr const char* kReceiptScheme = "pelmo-receipt";
constexpr const char* kReceiptPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; font-src data:; form-action 'none'";
// The engine's printer that writes the document to a file. Its name is GTK's, in the
// program's language: a till in Spanish knows it only by its Spanish name.
constexpr const char* kFilePrinter = "Print to File";
constexpr const char* kGtkTranslations = "gtk30";
// Taller than any receipt: the document is one page, cut to its content afterwards.
constexpr double kLayoutHeightMm = 3000;
constexpr double kPointsPerMillimetre = 72.0 / 25.4;

// The page's own @page margins (top, right, bottom, left in mm; null where it sets none), read
// in a script world of the program's own: the page's script (none in a receipt, the web
// application's on window.print()) neither sees nor disturbs it.
constexpr const char* kMarginWorld = "pelmo-print-layout";
constexpr const char* kMarginScript = R"((() => {
  const millimetres = {mm: 1, cm: 10, q: 0.25, in: 25.4, pt: 25.4 / 72, pc: 25.4 / 6, px: 25.4 / 96};
  const length = (text) => {
    const match = /^\s*([0-9]*\.?[0-9]+)\s*([a-z]*)\s*$/i.exec(text);
    if (!match) return null;
    const unit = match[2].toLowerCase() || (Number(match[1]) === 0 ? 'mm' : '');
    return unit in millimetres ? Number(match[1]) * millimetres[unit] : null;
  };
  const printed = (media) => !media || media.length === 0 || Array.from(media).some(
      (query) => !/^\s*not\b/i.test(query) && /(^|[\s,(])(print|all)\b/i.test(query) || /^\s*\(/.test(query));
  const sides = ['margin-top', 'margin-right', 'margin-bottom', 'margin-left'];
  const margins = [null, null, null, null];
  const visit = (rules) => {
    for (const rule of rules) {
      if (rule instanceof CSSPageRule && ['', ':first'].includes(rule.selectorText || '')) {
        sides.forEach((side, i) => {
          const value = length(rule.style.getPropertyValue(side));
          if (value !== null) margins[i] = value;
        });
      } else if (rule instanceof CSSMediaRule && printed(rule.media)) {
        visit(rule.cssRules);
      }
    }
  };
  for (const sheet of document.styleSheets) {
    try { if (printed(sheet.media)) visit(sheet.cssRules); } catch (e) {}
  }
  return margins;
})())";

std::string makeFolder() {
  gchar* folder = g_dir_make_tmp("pelmo-print-XXXXXX", nullptr);  // mode 0700
  std::string path = folder != nullptr ? folder : "";
  g_free(folder);
  return path;
}

}  // namespace

struct RollLayout::Layout {
  RollLayout* owner = nullptr;
  std::uint64_t id = 0;
  Done done;
  std::string html;                // a receipt's document
  std::string uri;                 // a receipt's address
  GtkWidget* offscreen = nullptr;  // a receipt's own never-shown window
  WebKitWebView* view = nullptr;   // referenced: the receipt's own or the page's
  WebKitPrintOperation* operation = nullptr;
  std::string pdf;
  double bottomMarginPt = 0;
  bool loaded = false;
};

namespace {

void release(RollLayout::Layout* layout) {
  if (layout->operation != nullptr) {
    g_signal_handlers_disconnect_by_data(layout->operation, layout);
    g_object_unref(layout->operation);
    layout->operation = nullptr;
  }
  if (layout->view != nullptr) {
    g_signal_handlers_disconnect_by_data(layout->view, layout);
    g_object_unref(layout->view);
    layout->view = nullptr;
  }
  if (layout->offscreen != nullptr) {
    // Not from inside the engine's own signal: the window goes when the loop is idle.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer widget) -> gboolean {
      gtk_widget_destroy(GTK_WIDGET(widget));
      g_object_unref(widget);
      return G_SOURCE_REMOVE;
    }, layout->offscreen, nullptr);
    layout->offscreen = nullptr;
  }
}

// The laid-out document's margins from the script's answer; a side the page does not set has none.
void readMargins(JSCValue* value, double margins[4]) {
  for (int side = 0; side < 4; ++side) margins[side] = 0;
  if (value == nullptr || !jsc_value_is_array(value)) return;
  for (int side = 0; side < 4; ++side) {
    JSCValue* item = jsc_value_object_get_property_at_index(value, static_cast<guint>(side));
    if (item != nullptr && jsc_value_is_number(item)) {
      const double millimetres = jsc_value_to_double(item);
      if (std::isfinite(millimetres)) margins[side] = std::clamp(millimetres, 0.0, 50.0);
    }
    if (item != nullptr) g_object_unref(item);
  }
}

}  // namespace

RollLayout::RollLayout(int paperWidthMm) : paperWidthMm_(paperWidthMm), folder_(makeFolder()) {
  receiptContext_ = webkit_web_context_new_ephemeral();
  webkit_web_context_set_sandbox_enabled(receiptContext_, TRUE);
  webkit_web_context_set_cache_model(receiptContext_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(receiptContext_, kReceiptScheme, onReceiptRequest, this, nullptr);
}

RollLayout::~RollLayout() {
  for (auto& [id, layout] : layouts_) {
    release(layout);
    if (!layout->pdf.empty()) g_unlink(layout->pdf.c_str());
    delete layout;
  }
  layouts_.clear();
  if (receiptContext_ != nullptr) g_object_unref(receiptContext_);
  if (!folder_.empty()) g_rmdir(folder_.c_str());
}

std::uint64_t RollLayout::layReceipt(std::string html, Done done) {
  auto* layout = new Layout{this, ++count_, std::move(done), std::move(html)};
  layouts_[layout->id] = layout;
  layout->uri = std::string(kReceiptScheme) + "://receipt/" + std::to_string(layout->id);
  WebKitSettings* settings = webkit_settings_new();
  // The receipt's own script (its print-and-close handler included) never runs: script
  // elements and handler attributes are dropped while it is parsed. Script stays on only
  // for the program's reading of its margins in its own world.
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  layout->view = WEBKIT_WEB_VIEW(g_object_ref_sink(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", receiptContext_, "settings", settings, nullptr)));
  g_object_unref(settings);
  layout->offscreen = GTK_WIDGET(g_object_ref_sink(gtk_offscreen_window_new()));
  gtk_container_add(GTK_CONTAINER(layout->offscreen), GTK_WIDGET(layout->view));
  gtk_widget_show_all(layout->offscreen);

  // Only the receipt itself is shown: a refresh, a form or a link never leads elsewhere.
  g_signal_connect(layout->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     auto* layout = static_cast<Layout*>(data);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     WebKitNavigationAction* action =
                         webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                     WebKitURIRequest* request = webkit_navigation_action_get_request(action);
                     const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && layout->uri == uri) {
                       webkit_policy_decision_use(decision);
                     } else {
                       webkit_policy_decision_ignore(decision);
                     }
                     return TRUE;
                   }),
                   layout);
  g_signal_connect(layout->view, "load-failed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) -> gboolean {
                     auto* layout = static_cast<Layout*>(data);
                     // A navigation the policy refused after the receipt was shown changes nothing.
                     if (layout->loaded || (error != nullptr && error->domain == WEBKIT_POLICY_ERROR)) return TRUE;
                     layout->owner->finish(layout, fail("the receipt could not be laid out: " +
                                                        std::string(error != nullptr ? error->message : "unknown error")));
                     return TRUE;
                   }),
                   layout);
  g_signal_connect(layout->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* layout = static_cast<Layout*>(data);
                     if (event != WEBKIT_LOAD_FINISHED || layout->loaded) return;
                     layout->loaded = true;
                     layout->owner->start(layout);
                   }),
                   layout);
  const std::uint64_t id = layout->id;
  webkit_web_view_load_uri(layout->view, layout->uri.c_str());
  return id;
}

std::uint64_t RollLayout::layPage(WebKitWebView* view, Done done) {
  auto* layout = new Layout{this, ++count_, std::move(done)};
  layouts_[layout->id] = layout;
  layout->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  const std::uint64_t id = layout->id;
  start(layout);
  return id;
}

void RollLayout::cancel(std::uint64_t id) {
  auto found = layouts_.find(id);
  if (found == layouts_.end()) return;
  Layout* layout = found->second;
  layouts_.erase(found);
  release(layout);
  if (!layout->pdf.empty()) g_unlink(layout->pdf.c_str());
  delete layout;
}

void RollLayout::start(Layout* layout) {
  const std::uint64_t id = layout->id;
  webkit_web_view_evaluate_javascript(
      layout->view, kMarginScript, -1, kMarginWorld, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* request = static_cast<std::pair<RollLayout*, std::uint64_t>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
        g_clear_error(&error);
        double margins[4];
        readMargins(value, margins);
        if (value != nullptr) g_object_unref(value);
        // The layout may have been cancelled (or the program ended) meanwhile; its id tells.
        RollLayout* owner = request->first;
        auto found = owner->layouts_.find(request->second);
        delete request;
        if (found != owner->layouts_.end()) owner->print(found->second, margins);
      },
      new std::pair<RollLayout*, std::uint64_t>(this, id));
}

void RollLayout::print(Layout* layout, const double marginsMm[4]) {
  if (folder_.empty()) return finish(layout, fail("the document could not be laid out: no folder for it"));
  layout->pdf = folder_ + "/" + std::to_string(layout->id) + ".pdf";
  layout->bottomMarginPt = marginsMm[2] * kPointsPerMillimetre;
  gchar* uri = g_filename_to_uri(layout->pdf.c_str(), nullptr, nullptr);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, g_dgettext(kGtkTranslations, kFilePrinter));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_free(uri);
  GtkPaperSize* paper = gtk_paper_size_new_custom("pelmo-roll", "Rollo de caja", paperWidthMm_, kLayoutHeightMm, GTK_UNIT_MM);
  GtkPageSetup* setup = gtk_page_setup_new();
  gtk_page_setup_set_paper_size(setup, paper);
  gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
  gtk_page_setup_set_top_margin(setup, marginsMm[0], GTK_UNIT_MM);
  gtk_page_setup_set_right_margin(setup, marginsMm[1], GTK_UNIT_MM);
  gtk_page_setup_set_bottom_margin(setup, marginsMm[2], GTK_UNIT_MM);
  gtk_page_setup_set_left_margin(setup, marginsMm[3], GTK_UNIT_MM);
  layout->operation = webkit_print_operation_new(layout->view);
  webkit_print_operation_set_print_settings(layout->operation, settings);
  webkit_print_operation_set_page_setup(layout->operation, setup);
  gtk_paper_size_free(paper);
  g_object_unref(setup);
  g_object_unref(settings);
  g_signal_connect(layout->operation, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer data) {
                     auto* layout = static_cast<Layout*>(data);
                     layout->owner->finish(layout, Laid{layout->pdf, layout->bottomMarginPt});
                   }),
                   layout);
  g_signal_connect(layout->operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer data) {
                     auto* layout = static_cast<Layout*>(data);
                     layout->owner->finish(layout, fail("the document could not be laid out: " +
                                                        std::string(error != nullptr ? error->message : "unknown error")));
                   }),
                   layout);
  webkit_print_operation_print(layout->operation);
}

void RollLayout::finish(Layout* layout, Result<Laid> outcome) {
  if (layouts_.erase(layout->id) == 0) return;
  // The file now belongs to the caller; a failed layout leaves none behind.
  if (outcome) {
    layout->pdf.clear();
  } else if (!layout->pdf.empty()) {
    g_unlink(layout->pdf.c_str());
  }
  release(layout);
  Done done = std::move(layout->done);
  delete layout;
  done(std::move(outcome));
}

void RollLayout::onReceiptRequest(WebKitURISchemeRequest* request, gpointer self) {
  auto* owner = static_cast<RollLayout*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const Layout* found = nullptr;
  for (const auto& [id, layout] : owner->layouts_) {
    if (uri != nullptr && layout->uri == uri) found = layout;
  }
  if (found == nullptr) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such receipt");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new(found->html.data(), found->html.size());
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

}  // namespace pelmo::host::gtk
