/*
 * Handles through which any thread can drive a GTK window and its WebKit view. A handle holds its
 * native object only by a GWeakRef, filled in by attach(), so either may go first. Work for the
 * widget is posted through the gate with a weak_ptr to the handle; when its turn comes it locks
 * both references and does nothing if one is gone. Script calls skip the queue when already on the
 * main thread.
 */
#include "host_views.h"

#include <pelmo/support/utf8.h>

namespace pelmo::host::gtk {
namespace {

constexpr const char* kHandleKey = "pelmo-webview-handle";

// GObject calls this when the object is finalized or the key is set again; only the weak_ptr is
// freed, not the handle.
void deleteHandle(gpointer data) { delete static_cast<std::weak_ptr<HostWebView>*>(data); }

void printOnMain(WebKitWebView* view) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // For a view outside any window, gtk_widget_get_toplevel returns the topmost widget it finds,
  // possibly the view itself, so the type is checked before the cast.
  webkit_print_operation_run_dialog(operation, GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr);
  g_object_unref(operation);
}

}  // namespace

HostWindow::HostWindow(std::string label, std::shared_ptr<MainLoopGate> gate)
    : label_(std::move(label)), gate_(std::move(gate)) {
  g_weak_ref_init(&native_, nullptr);
  g_weak_ref_init(&noticeArea_, nullptr);
}

HostWindow::~HostWindow() {
  g_weak_ref_clear(&native_);
  g_weak_ref_clear(&noticeArea_);
}

void HostWindow::attach(GtkWindow* window) {
  // Set before alive_, so a thread that reads alive_ as true finds the reference filled.
  g_weak_ref_set(&native_, window);
  alive_.store(true);
}

GtkWindow* HostWindow::nativeUnowned() {
  NativeRef<GtkWindow> window(native_);
  // The local reference ends on return: the pointer is borrowed, and valid only while something
  // else keeps the window.
  return window.get();
}

void HostWindow::close() {
  if (!alive()) return;
  gate_->post([self = weak_from_this()] {
    auto window = self.lock();
    if (!window) return;
    NativeRef<GtkWindow> native(window->native_);
    if (native) gtk_window_close(native.get());
  });
}

HostWebView::HostWebView(std::string label, std::weak_ptr<HostWindow> window, std::string startUrl,
                         std::shared_ptr<MainLoopGate> gate)
    : label_(std::move(label)), window_(std::move(window)), startUrl_(std::move(startUrl)),
      gate_(std::move(gate)) {
  g_weak_ref_init(&native_, nullptr);
}

HostWebView::~HostWebView() { g_weak_ref_clear(&native_); }

void HostWebView::attach(WebKitWebView* view) {
  g_weak_ref_set(&native_, view);
  // The weak_ptr avoids keeping the handle alive from the view. weak_from_this() needs a
  // shared_ptr owner already; without one, of() would find nothing.
  g_object_set_data_full(G_OBJECT(view), kHandleKey, new std::weak_ptr<HostWebView>(weak_from_this()),
                         deleteHandle);
  // The message channel's signal comes from the content manager; it finds the handle there.
  g_object_set_data_full(G_OBJECT(webkit_web_view_get_user_content_manager(view)), kHandleKey,
                         new std::weak_ptr<HostWebView>(weak_from_this()), deleteHandle);
  alive_.store(true);
}

std::shared_ptr<HostWebView> HostWebView::of(gpointer object) {
  if (object == nullptr) return nullptr;
  auto* handle = static_cast<std::weak_ptr<HostWebView>*>(g_object_get_data(G_OBJECT(object), kHandleKey));
  return handle != nullptr ? handle->lock() : nullptr;
}

WebKitWebView* HostWebView::nativeUnowned() {
  NativeRef<WebKitWebView> view(native_);
  return view.get();
}

// True means sent or queued, not that the script ran: the view may vanish before its turn.
bool HostWebView::evaluateScript(std::string script) {
  if (!alive()) return false;
  auto evaluate = [](const std::shared_ptr<HostWebView>& handle, const std::string& script) {
    if (!handle || !handle->alive()) return;
    NativeRef<WebKitWebView> view(handle->native_);
    if (!view) return;
    // No callback: the result, and any exception the script throws, are dropped.
    webkit_web_view_evaluate_javascript(view.get(), script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  // On the main thread the evaluation is only a message to the web process, so it is sent at
  // once instead of taking a turn of the loop (replies answered there arrive a hop sooner).
  if (onMainThread() && gate_->isOpen()) {
    evaluate(shared_from_this(), script);
    return true;
  }
  // A closed gate also brings the main thread here, and post() then answers false.
  return gate_->post([self = weak_from_this(), script = std::move(script), evaluate] { evaluate(self.lock(), script); });
}

bool HostWebView::callFunction(std::string_view body, std::vector<FunctionArgument> arguments) {
  if (!alive()) return false;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (auto& [name, value] : arguments) {
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      g_variant_builder_add(&builder, "{sv}", name.c_str(), g_variant_new_uint32(*number));
    } else {
      // The string's own buffer becomes the value's (no copy, no second check); text that is
      // not UTF-8 or holds a NUL, which a GVariant string cannot, goes as the empty string.
      auto* text = new std::string(std::move(std::get<std::string>(value)));
      if (text->find('\0') != std::string::npos || !utf8::isValid(*text)) text->clear();
      // The length counts the closing NUL that a serialized GVariant string must have: "abc" gives
      // 4 bytes, the empty string 1. TRUE makes GLib skip validation, so the test above has to
      // come first.
      GVariant* string = g_variant_new_from_data(G_VARIANT_TYPE_STRING, text->c_str(), text->size() + 1, TRUE,
                                                 [](gpointer data) { delete static_cast<std::string*>(data); }, text);
      g_variant_builder_add(&builder, "{sv}", name.c_str(), string);
    }
  }
  // Sinking the floating reference gives this function one of its own. Sharing it lets the
  // copyable closure below keep the values until its turn.
  std::shared_ptr<GVariant> values(g_variant_ref_sink(g_variant_builder_end(&builder)), g_variant_unref);
  auto call = [](const std::shared_ptr<HostWebView>& handle, std::string_view body, GVariant* values) {
    if (!handle || !handle->alive()) return;
    NativeRef<WebKitWebView> view(handle->native_);
    if (!view) return;
    webkit_web_view_call_async_javascript_function(view.get(), body.data(), static_cast<gssize>(body.size()), values,
                                                   nullptr, nullptr, nullptr, nullptr, nullptr);
  };
  if (onMainThread() && gate_->isOpen()) {
    call(shared_from_this(), body, values.get());
    return true;
  }
  // The body is only a view of the caller's text, so the queued call takes a copy.
  return gate_->post([self = weak_from_this(), body = std::string(body), values, call] {
    call(self.lock(), body, values.get());
  });
}

std::string HostWebView::url() const {
  std::lock_guard lock(urlMutex_);
  return url_;
}

void HostWebView::setUrl(std::string url) {
  std::lock_guard lock(urlMutex_);
  url_ = std::move(url);
}

// onLoadChanged sets this at commit, while url_ follows the view's uri property, which can already
// name a page still loading.
std::string HostWebView::documentUrl() const {
  std::lock_guard lock(urlMutex_);
  return documentUrl_;
}

void HostWebView::setDocumentUrl(std::string url) {
  std::lock_guard lock(urlMutex_);
  documentUrl_ = std::move(url);
}

bool HostWebView::navigate(std::string url) {
  if (!alive()) return false;
  // Queued even on the main thread, so the load starts after the caller's own turn.
  return gate_->post([self = weak_from_this(), url = std::move(url)] {
    auto handle = self.lock();
    if (!handle) return;
    NativeRef<WebKitWebView> view(handle->native_);
    if (view) webkit_web_view_load_uri(view.get(), url.c_str());
  });
}

bool HostWebView::print() {
  if (!alive()) return false;
  return gate_->post([self = weak_from_this()] {
    auto handle = self.lock();
    if (!handle) return;
    NativeRef<WebKitWebView> view(handle->native_);
    // The dialog runs a nested main loop; `view` holds its reference until that returns, even if
    // the window is closed meanwhile.
    if (view) printOnMain(view.get());
  });
}

}  // namespace pelmo::host::gtk
