/*
 * Adds up handling time per side from a single start stamp that all sides share. The hook
 * overwrites the stamp at each emission, and the watch whose handler name matches turns it into a
 * duration and clears it. Sides must be registered with watch() before their messages count, and
 * the mean is derived only when asked for.
 */
#include "handler_clock.h"

#include <chrono>
#include <string>

#include <webkit2/webkit2.h>

namespace pelmo::bench {

namespace {

long long monotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct HandlerClock::Watch {
  HandlerClock* clock;
  int side;
  // Held until the watch goes, so that its handler can be disconnected whatever closes first.
  WebKitUserContentManager* manager;
  gulong handler = 0;

  Watch(HandlerClock* clock, int side, WebKitUserContentManager* manager, const char* handlerName)
      : clock(clock), side(side), manager(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))) {
    // The signal detail limits this watch to messages posted to the named handler.
    std::string detailed = std::string("script-message-received::") + handlerName;
    handler = g_signal_connect_after(manager, detailed.c_str(), G_CALLBACK(onHandled), this);
  }
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() {
    g_signal_handler_disconnect(manager, handler);
    g_object_unref(manager);
  }

  static void onHandled(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    HandlerClock* clock = watch->clock;
    // With two watches on one handler name, the first to run clears the stamp, so the second adds
    // nothing.
    if (clock->started_ == 0) return;
    clock->total_[watch->side] += monotonicNanoseconds() - clock->started_;
    clock->count_[watch->side] += 1;
    clock->started_ = 0;
  }
};

HandlerClock::HandlerClock() {
  signal_ = g_signal_lookup("script-message-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  hook_ = g_signal_add_emission_hook(
      signal_, 0,
      +[](GSignalInvocationHint*, guint, const GValue*, gpointer data) -> gboolean {
        static_cast<HandlerClock*>(data)->started_ = monotonicNanoseconds();
        // TRUE keeps the hook installed; FALSE would remove it after one message.
        return TRUE;
      },
      this, nullptr);
}

HandlerClock::~HandlerClock() { g_signal_remove_emission_hook(signal_, hook_); }

void HandlerClock::watch(void* webView, const char* handlerName, int side) {
  // A side keeps its first watch; repeated or out-of-range requests are ignored.
  if (side < 0 || side >= kSides || watches_[side]) return;
  watches_[side] = std::make_unique<Watch>(
      this, side, webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(webView)), handlerName);
}

void HandlerClock::reset() {
  for (int side = 0; side < kSides; ++side) total_[side] = count_[side] = 0;
}

double HandlerClock::microsecondsPerMessage(int side) const {
  if (count_[side] == 0) return -1;
  // For example, 45000 ns over 3 messages gives 15 microseconds.
  return static_cast<double>(total_[side]) / 1000.0 / static_cast<double>(count_[side]);
}

}  // namespace pelmo::bench
