// Till mode: the window of a dedicated till. It opens full screen without decorations, on every
// workspace and above other windows, and takes the screen back when the window manager hides,
// shrinks or covers it; the closing keys, F11 and the window manager's close request are ignored
// (and logged), so the program ends only through the process commands, the deployment's exit
// keys, a signal or the session's end; the desktop's idle blanking, screen lock and display
// power saving are held off while the window is shown.

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include <pelmo/support/log.h>
#include <pelmo/support/log_text.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

constexpr const char* kExitAction = "till-exit";
constexpr const char* kInhibitionKey = "pelmo-idle-inhibition";
constexpr const char* kInhibitReason = "Pelmo en modo caja";
constexpr const char* kScreenSaverName = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr int kServiceCallTimeoutMs = 5000;

// Inhibit calls to the screen-saver service still waiting for their answer (main thread only).
int unansweredInhibitCalls = 0;

void onExitKeys(GSimpleAction*, GVariant*, gpointer data) {
  log::info("till mode: left through the exit keys");
  static_cast<GtkHost::State*>(data)->requestExit(0);
}

// The support log's line for what till mode refused (a key, a request).
void logIgnored(std::string_view what) { log::info("till mode: " + std::string(what) + " ignored"); }

// Both window actions share this handler, so the action's name selects the logged text: "close" is
// logged as Ctrl+W, and a name not listed here is logged as it stands.
void onRefusedAction(GSimpleAction* action, GVariant*, gpointer) {
  const std::string_view name = g_action_get_name(G_ACTION(action));
  logIgnored(name == "close" ? "Ctrl+W" : name == "toggle-fullscreen" ? "F11" : name);
}

// Returning TRUE ends the delete-event here, so GTK's default handling, which would destroy the
// window, does not run.
gboolean onCloseRequest(GtkWidget*, GdkEvent*, gpointer) {
  logIgnored("the window manager's close request");
  return TRUE;
}

// Holds the desktop's idle blanking and screen lock off while the window is mapped: through
// the session manager (GtkApplication's inhibit), else through the freedesktop screen-saver
// service on the session bus and the X server's own screen saver.
class IdleInhibition {
 public:
  // The reference keeps the application alive until the destructor has given back the session
  // cookie, which needs it.
  explicit IdleInhibition(GtkApplication* application) : application_(G_APPLICATION(g_object_ref(application))) {}
  ~IdleInhibition() {
    release();
    g_object_unref(application_);
  }

  // A second call while held changes nothing, so the saved X settings are not overwritten with the
  // already changed ones.
  void hold(GtkWindow* window) {
    if (held_) return;
    held_ = true;
    sessionCookie_ = gtk_application_inhibit(GTK_APPLICATION(application_), window, GTK_APPLICATION_INHIBIT_IDLE,
                                             kInhibitReason);
    // Cookie 0 means GTK could not inhibit; then both fallbacks are tried, since either may be
    // absent.
    if (sessionCookie_ != 0) {
      log::info("till mode: idle blanking inhibited through the session manager");
      return;
    }
    log::info("till mode: no session manager inhibits idle blanking; using the screen saver service and the X server");
    holdScreenSaverService();
    holdXScreenSaver(window);
  }

  void release() {
    // Unmapping, releaseIdleInhibitions and the destructor may all come here for one hold; the
    // flag lets the first do the work and the others return.
    if (!held_) return;
    held_ = false;
    if (sessionCookie_ != 0) {
      gtk_application_uninhibit(GTK_APPLICATION(application_), sessionCookie_);
      sessionCookie_ = 0;
    }
    releaseScreenSaverService();
    releaseXScreenSaver();
  }

 private:
  // Belongs to the pending D-Bus call, not to the inhibition, and is deleted in
  // onServiceInhibited. It carries its own bus reference so that a late cookie can be returned
  // after the inhibition is deleted.
  struct ServiceCall {
    IdleInhibition* owner;  // null once the inhibition is gone
    GDBusConnection* bus;
  };

  void holdScreenSaverService() {
    GDBusConnection* bus = g_application_get_dbus_connection(application_);
    if (bus == nullptr) return;
    auto* call = new ServiceCall{this, G_DBUS_CONNECTION(g_object_ref(bus))};
    pending_ = call;
    ++unansweredInhibitCalls;
    g_dbus_connection_call(bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "Inhibit",
                           g_variant_new("(ss)", g_application_get_application_id(application_), kInhibitReason),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kServiceCallTimeoutMs, nullptr,
                           onServiceInhibited, call);
  }

  static void onServiceInhibited(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<ServiceCall*>(data);
    --unansweredInhibitCalls;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guint32 cookie = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &cookie);
      g_variant_unref(reply);
    } else {
      log::debug("till mode: the screen saver service did not inhibit: " +
                 log::printable(error != nullptr ? error->message : "unknown error"));
      g_clear_error(&error);
    }
    if (call->owner != nullptr) {
      call->owner->pending_ = nullptr;
      call->owner->serviceCookie_ = cookie;
      if (cookie != 0) call->owner->serviceBus_ = G_DBUS_CONNECTION(g_object_ref(call->bus));
    } else if (cookie != 0) {
      // Released before the answer came: give the cookie back at once.
      uninhibitService(call->bus, cookie);
    }
    g_object_unref(call->bus);
    delete call;
  }

  static void uninhibitService(GDBusConnection* bus, guint32 cookie) {
    g_dbus_connection_call(bus, kScreenSaverName, kScreenSaverPath, kScreenSaverName, "UnInhibit",
                           g_variant_new("(u)", cookie), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kServiceCallTimeoutMs, nullptr, nullptr, nullptr);
  }

  void releaseScreenSaverService() {
    // The call cannot be cancelled, so it is detached: its callback then no longer touches this
    // object, and a new hold can start its own call.
    if (pending_ != nullptr) {
      pending_->owner = nullptr;
      pending_ = nullptr;
    }
    if (serviceBus_ != nullptr) {
      uninhibitService(serviceBus_, serviceCookie_);
      g_object_unref(serviceBus_);
      serviceBus_ = nullptr;
      serviceCookie_ = 0;
    }
  }

  // The X server's screen saver, and its display power saving (DPMS), which puts the screen to
  // standby on timers of its own whatever the screen saver does.
  void holdXScreenSaver(GtkWindow* window) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display)) return;
    x11Display_ = GDK_DISPLAY_OBJECT(g_object_ref(display));
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    XGetScreenSaver(x, &savedTimeout_, &savedInterval_, &savedBlanking_, &savedExposures_);
    XSetScreenSaver(x, 0, savedInterval_, savedBlanking_, savedExposures_);
    XResetScreenSaver(x);
    int event = 0, error = 0;
    CARD16 level = 0;
    BOOL enabled = False;
    int opcode = 0;
    // Asked first through the core protocol: DPMSQueryExtension warns on a server without it.
    if (XQueryExtension(x, "DPMS", &opcode, &event, &error) && DPMSQueryExtension(x, &event, &error) && DPMSCapable(x) &&
        DPMSInfo(x, &level, &enabled) && enabled) {
      DPMSDisable(x);
      dpmsDisabled_ = true;
    }
    XFlush(x);
  }

  void releaseXScreenSaver() {
    if (x11Display_ == nullptr) return;
    Display* x = GDK_DISPLAY_XDISPLAY(x11Display_);
    XSetScreenSaver(x, savedTimeout_, savedInterval_, savedBlanking_, savedExposures_);
    if (dpmsDisabled_) DPMSEnable(x);
    dpmsDisabled_ = false;
    XFlush(x);
    g_object_unref(x11Display_);
    x11Display_ = nullptr;
  }

  GApplication* application_;
  bool held_ = false;
  guint sessionCookie_ = 0;
  ServiceCall* pending_ = nullptr;
  GDBusConnection* serviceBus_ = nullptr;
  guint32 serviceCookie_ = 0;
  GdkDisplay* x11Display_ = nullptr;
  bool dpmsDisabled_ = false;
  // Meaningful just while x11Display_ is set.
  int savedTimeout_ = 0, savedInterval_ = 0, savedBlanking_ = 0, savedExposures_ = 0;
};

void deleteInhibition(gpointer data) { delete static_cast<IdleInhibition*>(data); }

// A window of the program's own above the till's window (a dialog it opened) may cover it.
bool coveredByOwnWindow(GtkWindow* till) {
  bool covered = false;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (window != till && gtk_window_get_transient_for(window) == till && gtk_widget_get_mapped(GTK_WIDGET(window))) {
      covered = true;
    }
  }
  g_list_free(windows);
  return covered;
}

// Brings the till's window back when the loop is next idle (not from inside the window
// manager's own event), once however many events asked for it.
void takeScreenBack(GtkWindow* window) {
  if (g_object_get_data(G_OBJECT(window), "pelmo-taking-screen") != nullptr) return;
  g_object_set_data(G_OBJECT(window), "pelmo-taking-screen", GINT_TO_POINTER(1));
  g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
    auto* window = GTK_WINDOW(data);
    g_object_set_data(G_OBJECT(window), "pelmo-taking-screen", nullptr);
    if (g_object_get_data(G_OBJECT(window), "pelmo-destroyed") != nullptr) return G_SOURCE_REMOVE;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdkWindow == nullptr || gdk_window_is_destroyed(gdkWindow)) return G_SOURCE_REMOVE;
    const GdkWindowState state = gdk_window_get_state(gdkWindow);
    // Another program may have destroyed the X window a moment ago (its end comes next): what the
    // server answers for a window that is gone is no fault of the program's.
    GdkDisplay* display = gdk_window_get_display(gdkWindow);
    const bool x11 = GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_error_trap_push(display);
    if ((state & GDK_WINDOW_STATE_ICONIFIED) != 0) gtk_window_deiconify(window);
    if ((state & GDK_WINDOW_STATE_FULLSCREEN) == 0) gtk_window_fullscreen(window);
    gtk_window_present(window);
    if (x11) gdk_x11_display_error_trap_pop_ignored(display);
    return G_SOURCE_REMOVE;
  }, g_object_ref(window), g_object_unref);
}

gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer) {
  const bool hidden = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  const bool leftFullscreen = (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) != 0 &&
                              (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) == 0;
  if (hidden || leftFullscreen) {
    log::info(hidden ? "till mode: the window was hidden; taking the screen back"
                     : "till mode: the window left full screen; taking the screen back");
    takeScreenBack(GTK_WINDOW(widget));
  }
  return FALSE;
}

gboolean onVisibility(GtkWidget* widget, GdkEventVisibility* event, gpointer) {
  if (event->state != GDK_VISIBILITY_UNOBSCURED && !coveredByOwnWindow(GTK_WINDOW(widget))) {
    log::info("till mode: another window covered the window; taking the screen back");
    takeScreenBack(GTK_WINDOW(widget));
  }
  return FALSE;
}

// A window hidden while it is not iconified (the window manager moved to another workspace,
// or unmapped it) comes back as well.
gboolean onUnmapEvent(GtkWidget* widget, GdkEvent*, gpointer) {
  log::info("till mode: the window was taken off the screen; taking the screen back");
  takeScreenBack(GTK_WINDOW(widget));
  return FALSE;
}

void onMapped(GtkWidget* widget, gpointer data) { static_cast<IdleInhibition*>(data)->hold(GTK_WINDOW(widget)); }
void onUnmapped(GtkWidget*, gpointer data) { static_cast<IdleInhibition*>(data)->release(); }

}  // namespace

Result<void> prepareTillMode(GtkHost::State& state) {
  const auto& till = state.settings().till;
  // Without exit keys this succeeds and registers no action, so the chord is optional.
  if (!till.enabled || till.exitKeys.empty()) return {};
  guint key = 0;
  GdkModifierType modifiers{};
  gtk_accelerator_parse(till.exitKeys.c_str(), &key, &modifiers);
  // The parser reports failure as key 0. "<Control><Shift>q" yields the key q with two modifiers;
  // a plain "F12" passes too, as modifiers are not required.
  if (key == 0) return fail("TillExitKeys(\"" + till.exitKeys + "\" is not a key chord)");
  GSimpleAction* exit = g_simple_action_new(kExitAction, nullptr);
  g_signal_connect(exit, "activate", G_CALLBACK(onExitKeys), &state);
  g_action_map_add_action(G_ACTION_MAP(state.application), G_ACTION(exit));
  // The action map holds its own reference, so the one from creation is dropped.
  g_object_unref(exit);
  const char* keys[] = {till.exitKeys.c_str(), nullptr};
  gtk_application_set_accels_for_action(state.application, "app.till-exit", keys);
  return {};
}

// The action's handler holds a plain pointer to the state, so the action has to be gone before the
// state is.
void releaseTillMode(GtkHost::State& state) {
  if (state.application == nullptr || !state.settings().till.enabled) return;
  const char* none[] = {nullptr};
  gtk_application_set_accels_for_action(state.application, "app.till-exit", none);
  g_action_map_remove_action(G_ACTION_MAP(state.application), kExitAction);
}

void releaseIdleInhibitions(GtkHost::State& state) {
  if (!state.settings().till.enabled) return;
  std::vector<GtkWindow*> natives;
  {
    std::lock_guard lock(state.registryMutex);
    for (auto& window : state.windows) {
      if (GtkWindow* native = window->nativeUnowned()) natives.push_back(native);
    }
  }
  for (GtkWindow* native : natives) {
    if (auto* inhibition = static_cast<IdleInhibition*>(g_object_get_data(G_OBJECT(native), kInhibitionKey))) {
      inhibition->release();
    }
  }
  // An inhibition asked of the screen-saver service just before the end has no cookie yet, and
  // the service keeps it for as long as nobody gives that cookie back: its answer is waited for
  // (within the call's own time limit, which ends the wait with an error at the latest), and the
  // answer's handler gives the cookie back at once.
  const gint64 deadline = g_get_monotonic_time() + kServiceCallTimeoutMs * G_TIME_SPAN_MILLISECOND;
  while (unansweredInhibitCalls > 0 && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  // The process may end right after this: the calls that give the inhibitions back leave now.
  if (GDBusConnection* bus = state.application != nullptr ? g_application_get_dbus_connection(G_APPLICATION(state.application)) : nullptr) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void lockTillView(WebKitWebView* view) {
  // No context menu: nothing of the engine's (back, reload, copy image, ...) reaches the till.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) -> gboolean {
                     return TRUE;
                   }),
                   nullptr);
}

// True means the request is refused and already logged; with till mode off nothing is logged.
bool refusedInTillMode(const GtkHost::State& state, std::string_view what) {
  if (!state.settings().till.enabled) return false;
  logIgnored(what);
  return true;
}

void addTillWindowActions(GtkWindow* window) {
  const GActionEntry actions[] = {
      {"close", onRefusedAction, nullptr, nullptr, nullptr, {}},
      {"toggle-fullscreen", onRefusedAction, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), actions, G_N_ELEMENTS(actions), nullptr);
}

void lockTillWindow(GtkHost::State& state, GtkWindow* window) {
  gtk_window_set_decorated(window, FALSE);
  gtk_window_fullscreen(window);
  // On every workspace, so switching workspaces never leaves the till without it, and above
  // other programs' windows.
  gtk_window_stick(window);
  gtk_window_set_keep_above(window, TRUE);
  gtk_widget_add_events(GTK_WIDGET(window), GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(window, "window-state-event", G_CALLBACK(onWindowState), nullptr);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(onVisibility), nullptr);
  g_signal_connect(window, "unmap-event", G_CALLBACK(onUnmapEvent), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(onCloseRequest), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     g_object_set_data(G_OBJECT(widget), "pelmo-destroyed", GINT_TO_POINTER(1));
                   }),
                   nullptr);
  auto* inhibition = new IdleInhibition(state.application);
  g_object_set_data_full(G_OBJECT(window), kInhibitionKey, inhibition, deleteInhibition);
  g_signal_connect(window, "map", G_CALLBACK(onMapped), inhibition);
  g_signal_connect(window, "unmap", G_CALLBACK(onUnmapped), inhibition);
}

}  // namespace pelmo::host::gtk
