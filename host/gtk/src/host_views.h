#pragma once
// The host's handles to its native windows and web views. The native objects are reached
// through weak references, only on the main thread; a handle outlives its native object and
// then refuses work.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <pelmo/host/webview.h>

#include "main_loop.h"

namespace pelmo::host::gtk {

// A strong reference taken from a weak one on the main thread; null when the object is gone.
template <typename T>
class NativeRef {
 public:
  explicit NativeRef(GWeakRef& weak) : object_(static_cast<T*>(g_weak_ref_get(&weak))) {}
  ~NativeRef() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  NativeRef(const NativeRef&) = delete;
  NativeRef& operator=(const NativeRef&) = delete;
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_;
};

class HostWindow final : public Window, public std::enable_shared_from_this<HostWindow> {
 public:
  HostWindow(std::string label, std::shared_ptr<MainLoopGate> gate);
  ~HostWindow() override;

  const std::string& label() const override { return label_; }
  bool alive() const override { return alive_.load(); }
  void close() override;
  void showNotice(WindowNotice notice) override;
  void clearNotice(std::string id) override;
  void* platformWindow() override { return nativeUnowned(); }

  // Main thread.
  void attach(GtkWindow* window);
  // The box above the web view in which notices are drawn (window_notice.cpp).
  void attachNoticeArea(GtkBox* area);
  void markDestroyed() { alive_.store(false); }
  GtkWindow* nativeUnowned();  // main thread; valid while the window lives

 private:
  std::string label_;
  std::shared_ptr<MainLoopGate> gate_;
  GWeakRef native_;
  GWeakRef noticeArea_;
  std::atomic<bool> alive_{false};
};

class HostWebView final : public WebView, public std::enable_shared_from_this<HostWebView> {
 public:
  HostWebView(std::string label, std::weak_ptr<HostWindow> window, std::string startUrl,
              std::shared_ptr<MainLoopGate> gate);
  ~HostWebView() override;

  const std::string& label() const override { return label_; }
  std::shared_ptr<Window> window() const override { return window_.lock(); }
  bool alive() const override { return alive_.load(); }
  bool evaluateScript(std::string script) override;
  bool callFunction(std::string_view body, std::vector<FunctionArgument> arguments) override;
  std::string url() const override;
  std::string documentUrl() const override;
  bool navigate(std::string url) override;
  bool print() override;

  const std::string& startUrl() const { return startUrl_; }

  // Main thread. Links the native view and its handle both ways.
  void attach(WebKitWebView* view);
  void markDestroyed() { alive_.store(false); }
  void setUrl(std::string url);
  void setDocumentUrl(std::string url);
  WebKitWebView* nativeUnowned();  // main thread; valid while the web view lives

  // The handle of a native web view created by the host (or of its content manager), or null.
  static std::shared_ptr<HostWebView> of(gpointer object);

 private:
  std::string label_;
  std::weak_ptr<HostWindow> window_;
  std::string startUrl_;
  std::shared_ptr<MainLoopGate> gate_;
  GWeakRef native_;
  std::atomic<bool> alive_{false};
  mutable std::mutex urlMutex_;
  std::string url_;
  std::string documentUrl_;
};

}  // namespace pelmo::host::gtk
