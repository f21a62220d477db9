// The keys of a window that move its page: reload, back and forward.

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

// Binds the reload, back and forward keys to window actions that act on the window's web view.
// setPageKeys sets the keys once per application, and the "win." prefix makes GTK look for the
// action in the window concerned, where addPageActions put it. The handlers reach the view through
// a weak handle, so a key pressed after the view is gone does nothing.
WebKitWebView* viewOf(gpointer data) {
  auto handle = static_cast<std::weak_ptr<HostWebView>*>(data)->lock();
  return handle ? handle->nativeUnowned() : nullptr;
}

void onReload(GSimpleAction*, GVariant*, gpointer data) {
  if (WebKitWebView* view = viewOf(data)) reloadPage(view);
}

// With no earlier page in the history the key has no effect.
void onBack(GSimpleAction*, GVariant*, gpointer data) {
  WebKitWebView* view = viewOf(data);
  if (view != nullptr && webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
}

void onForward(GSimpleAction*, GVariant*, gpointer data) {
  WebKitWebView* view = viewOf(data);
  if (view != nullptr && webkit_web_view_can_go_forward(view)) webkit_web_view_go_forward(view);
}

void deleteHandle(gpointer data) { delete static_cast<std::weak_ptr<HostWebView>*>(data); }

}  // namespace

void setPageKeys(GtkApplication* application) {
  const char* reloadKeys[] = {"F5", "<Control>r", nullptr};
  const char* backKeys[] = {"<Alt>Left", nullptr};
  const char* forwardKeys[] = {"<Alt>Right", nullptr};
  gtk_application_set_accels_for_action(application, "win.reload", reloadKeys);
  gtk_application_set_accels_for_action(application, "win.go-back", backKeys);
  gtk_application_set_accels_for_action(application, "win.go-forward", forwardKeys);
}

void addPageActions(GtkWindow* window, const std::shared_ptr<HostWebView>& webview) {
  // One handle for the three actions, released with the window.
  auto* handle = new std::weak_ptr<HostWebView>(webview);
  // The window owns the handle because the actions get a bare pointer to it; a weak pointer keeps
  // the window from prolonging the web view's life.
  g_object_set_data_full(G_OBJECT(window), "pelmo-page-actions", handle, deleteHandle);
  const GActionEntry actions[] = {
      {"reload", onReload, nullptr, nullptr, nullptr, {}},
      {"go-back", onBack, nullptr, nullptr, nullptr, {}},
      {"go-forward", onForward, nullptr, nullptr, nullptr, {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(window), actions, G_N_ELEMENTS(actions), handle);
}

}  // namespace pelmo::host::gtk
