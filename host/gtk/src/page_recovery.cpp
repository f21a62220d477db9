// Keeps the window out of dead ends: a page of the web application that cannot be loaded (the
// network, a TLS certificate) is replaced by the start page's offline state, and a web process
// that ends abnormally, or stops answering, has its page loaded again, a few times a minute at
// most, before the offline state is shown instead.

#include <deque>

#include <pelmo/host/start_page.h>
#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRecoveryKey = "pelmo-page-recovery";
constexpr const char* kStoppedNoticeId = "page-recovery";

struct PageRecovery {
  GtkHost::State* state;
  std::weak_ptr<HostWebView> handle;
  std::deque<Clock::time_point> ends;  // abnormal ends of the web process within the last period
  guint unresponsiveTimer = 0;
  bool endedForUnresponsiveness = false;

  ~PageRecovery() {
    if (unresponsiveTimer != 0) g_source_remove(unresponsiveTimer);
  }
};

void deleteRecovery(gpointer data) { delete static_cast<PageRecovery*>(data); }

bool isHttp(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// Cancelled loads (another navigation, a stop) and loads the program or the engine decided
// not to follow (a download, a refused navigation) are no failure of the network.
bool isNetworkFailure(const GError* error) {
  if (error == nullptr) return false;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
  return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_PLUGIN_ERROR &&
         error->domain != WEBKIT_DOWNLOAD_ERROR;
}

void showOfflineState(GtkHost::State& state, WebKitWebView* view, std::string_view failedUri) {
  const std::string offline = offlineStartPageUrl(failedUri, state.settings().webAppOrigin);
  webkit_web_view_load_uri(view, offline.c_str());
}

gboolean onLoadFailed(WebKitWebView* view, WebKitLoadEvent, const char* failingUri, GError* error, gpointer data) {
  const std::string_view uri = failingUri != nullptr ? failingUri : "";
  if (!isHttp(uri) || !isNetworkFailure(error)) return FALSE;
  auto* recovery = static_cast<PageRecovery*>(data);
  if (log::enabled(log::Level::Warning)) {
    log::warning("load failed: " + log::address(uri) + " (" + log::printable(error->message) + "); showing the offline start page");
  }
  showOfflineState(*recovery->state, view, uri);
  return TRUE;  // the engine's own error page is not shown
}

gboolean onTlsFailed(WebKitWebView* view, const char* failingUri, GTlsCertificate*, GTlsCertificateFlags flags,
                     gpointer data) {
  const std::string_view uri = failingUri != nullptr ? failingUri : "";
  auto* recovery = static_cast<PageRecovery*>(data);
  // No exception is ever made for the certificate: the page is not shown.
  if (log::enabled(log::Level::Warning)) {
    log::warning("load failed: " + log::address(uri) + " (TLS certificate not trusted, flags " +
                 std::to_string(static_cast<unsigned>(flags)) + "); showing the offline start page");
  }
  showOfflineState(*recovery->state, view, uri);
  return TRUE;
}

const char* terminationText(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed or was killed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the program";
  }
  return "ended";
}

void onRetryAfterStop(const std::weak_ptr<HostWebView>& weak) {
  auto handle = weak.lock();
  if (!handle) return;
  WebKitWebView* view = handle->nativeUnowned();
  if (view == nullptr) return;
  if (auto* recovery = static_cast<PageRecovery*>(g_object_get_data(G_OBJECT(view), kRecoveryKey))) {
    recovery->ends.clear();
  }
  if (auto window = handle->window()) window->clearNotice(kStoppedNoticeId);
  const std::string shown = handle->documentUrl();
  webkit_web_view_load_uri(view, shown.empty() ? handle->startUrl().c_str() : shown.c_str());
}

void reloadAfterEnd(PageRecovery& recovery, WebKitWebView* view) {
  auto handle = recovery.handle.lock();
  if (!handle) return;
  GtkHost::State& state = *recovery.state;
  const RecoveryOptions& limits = state.options.recovery;
  const auto now = Clock::now();
  recovery.ends.push_back(now);
  while (!recovery.ends.empty() && now - recovery.ends.front() >= limits.period) recovery.ends.pop_front();

  const std::string shown = handle->documentUrl().empty() ? handle->startUrl() : handle->documentUrl();
  if (recovery.ends.size() <= limits.maxReloads) {
    log::info("reloading " + log::address(shown) + " after the end of its web process");
    webkit_web_view_load_uri(view, shown.c_str());
    return;
  }
  if (!isStartPage(shown)) {
    log::warning("the web process ended " + std::to_string(recovery.ends.size()) +
                 " times within the period; showing the offline start page");
    showOfflineState(state, view, shown);
    return;
  }
  // Even the start page does not stay up: stop, and let the person at the till retry.
  log::error("the web process keeps ending, even on the start page; reloading stopped");
  if (auto window = handle->window()) {
    WindowNotice notice;
    notice.id = kStoppedNoticeId;
    notice.kind = WindowNotice::Kind::Error;
    notice.text = "La pagina se cerro varias veces seguidas y no se volvio a cargar.";
    notice.actionLabel = "Reintentar";
    notice.action = [weak = recovery.handle] { onRetryAfterStop(weak); };
    window->showNotice(std::move(notice));
  }
}

void onWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* recovery = static_cast<PageRecovery*>(data);
  if (recovery->unresponsiveTimer != 0) {
    g_source_remove(recovery->unresponsiveTimer);
    recovery->unresponsiveTimer = 0;
  }
  // Only this program's own ending of an unresponsive process counts among the API's ends.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !recovery->endedForUnresponsiveness) return;
  recovery->endedForUnresponsiveness = false;
  log::warning(std::string("web process ") + terminationText(reason));
  reloadAfterEnd(*recovery, view);
}

gboolean onUnresponsiveTooLong(gpointer data) {
  auto* recovery = static_cast<PageRecovery*>(data);
  recovery->unresponsiveTimer = 0;
  auto handle = recovery->handle.lock();
  WebKitWebView* view = handle ? handle->nativeUnowned() : nullptr;
  if (view == nullptr || webkit_web_view_get_is_web_process_responsive(view)) return G_SOURCE_REMOVE;
  log::warning("web process unresponsive for " +
               std::to_string(std::chrono::duration_cast<std::chrono::seconds>(recovery->state->options.recovery.unresponsiveLimit).count()) +
               " s; ending it");
  recovery->endedForUnresponsiveness = true;
  webkit_web_view_terminate_web_process(view);
  return G_SOURCE_REMOVE;
}

void onResponsivenessChanged(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* recovery = static_cast<PageRecovery*>(data);
  const bool responsive = webkit_web_view_get_is_web_process_responsive(view);
  if (responsive) {
    if (recovery->unresponsiveTimer != 0) {
      g_source_remove(recovery->unresponsiveTimer);
      recovery->unresponsiveTimer = 0;
    }
    return;
  }
  if (recovery->unresponsiveTimer != 0) return;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(recovery->state->options.recovery.unresponsiveLimit);
  recovery->unresponsiveTimer = g_timeout_add(static_cast<guint>(limit.count()), onUnresponsiveTooLong, recovery);
}

}  // namespace

void watchPageFailures(GtkHost::State& state, WebKitWebView* view, const std::shared_ptr<HostWebView>& handle) {
  auto* recovery = new PageRecovery{&state, handle, {}, 0, false};
  g_object_set_data_full(G_OBJECT(view), kRecoveryKey, recovery, deleteRecovery);
  g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), recovery);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(onTlsFailed), recovery);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), recovery);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(onResponsivenessChanged), recovery);
}

void reloadPage(WebKitWebView* view) {
  auto handle = HostWebView::of(view);
  if (handle && isStartPage(handle->documentUrl())) {
    // On the start page a reload is its retry when the offline panel is up (a plain reload
    // would only show the panel again), else a fresh start of its check.
    static constexpr std::string_view kRetryOrReload =
        "(function () {"
        "  const panel = document.getElementById('offline');"
        "  const retry = document.getElementById('retry');"
        "  if (panel && retry && getComputedStyle(panel).display !== 'none') retry.click();"
        "  else window.location.reload();"
        "})();";
    webkit_web_view_evaluate_javascript(view, kRetryOrReload.data(), static_cast<gssize>(kRetryOrReload.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    return;
  }
  webkit_web_view_reload(view);
}

}  // namespace pelmo::host::gtk
