// What a development build adds to the host. Under --automation, WebDriver sessions
// (WebKitWebDriver) on the web context drive the window "main", whose title says so, since
// the engine marks such a window in no visible way here. With the web inspector on,
// Ctrl+Shift+I opens it for the page shown (the engine itself adds "Inspect Element" to the
// context menu).

#include <pelmo/config/inspector.h>
#include <pelmo/support/log.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

constexpr const char* kAutomationTitleMark = " (controlado por WebDriver)";
constexpr const char* kSessionServedKey = "pelmo-session-served";
constexpr const char* kInspectedViewKey = "pelmo-inspected-view";

// A session drives the program's one window: its first browsing context is the main web view,
// and every further one (a new window or tab) is refused.
WebKitWebView* onCreateWebView(WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  if (g_object_get_data(G_OBJECT(session), kSessionServedKey) != nullptr) {
    log::info("automation: a second browsing context was refused");
    return nullptr;
  }
  auto handle = std::static_pointer_cast<HostWebView>(state->webview("main"));
  WebKitWebView* view = handle ? handle->nativeUnowned() : nullptr;
  if (view == nullptr || !webkit_web_view_is_controlled_by_automation(view)) return nullptr;
  g_object_set_data(G_OBJECT(session), kSessionServedKey, GINT_TO_POINTER(1));
  return view;
}

// The driver matches the session's browser name and version against these.
void onAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, state->settings().productName.c_str());
  const config::PackageVersion& version = state->package().version;
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(onCreateWebView), state);
  log::info("automation: a WebDriver session started");
}

// The session's "close window" closes the window, through the program's exit path.
void onCloseRequested(WebKitWebView* view, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(toplevel)) gtk_window_close(GTK_WINDOW(toplevel));
}

void onInspect(GSimpleAction*, GVariant*, gpointer window) {
  auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), kInspectedViewKey));
  if (view != nullptr) webkit_web_inspector_show(webkit_web_view_get_inspector(view));
}

}  // namespace

void allowAutomation(GtkHost::State& state) {
  if (!state.settings().development.automation) return;
  webkit_web_context_set_automation_allowed(state.webContext, TRUE);
  g_signal_connect(state.webContext, "automation-started", G_CALLBACK(onAutomationStarted), &state);
}

void applyDevelopmentMode(GtkHost::State& state, const config::WindowSettings& settings, GtkWindow* window,
                          WebKitWebView* view) {
  const bool inspector = config::inspectorMayOpen(state.settings(), settings);
  if (webkit_web_view_is_controlled_by_automation(view)) {
    const std::string title = std::string(gtk_window_get_title(window) ? gtk_window_get_title(window) : "") +
                              kAutomationTitleMark;
    gtk_window_set_title(window, title.c_str());
    g_signal_connect(view, "close", G_CALLBACK(onCloseRequested), nullptr);
  }
  // Hosts of one process share the application, so the key is set (or taken away) per host.
  const char* inspectKeys[] = {"<Control><Shift>i", nullptr};
  const char* noKeys[] = {nullptr};
  gtk_application_set_accels_for_action(state.application, "win.inspect", inspector ? inspectKeys : noKeys);
  if (!inspector) return;
  // The view lives as long as the window that holds it and its actions.
  g_object_set_data(G_OBJECT(window), kInspectedViewKey, view);
  const GActionEntry actions[] = {{"inspect", onInspect, nullptr, nullptr, nullptr, {}}};
  g_action_map_add_action_entries(G_ACTION_MAP(window), actions, G_N_ELEMENTS(actions), window);
}

}  // namespace pelmo::host::gtk
