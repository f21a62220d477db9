#include <cstdio>
#include <cstring>
#include <ctime>

#include <pelmo/config/inspector.h>
#include <pelmo/host/content_scheme.h>

#include "host_state.h"

namespace pelmo::host::gtk {
namespace {

// Data of the destroy handler. It owns a share of both handles, so they last at least as long as
// that connection; the state is a plain pointer and must outlive the window.
struct WindowLink {
  GtkHost::State* state;
  std::shared_ptr<HostWindow> window;
  std::shared_ptr<HostWebView> webview;
};

// Runs when the closure is freed, not when the signal fires, so the link stays valid throughout
// onWindowDestroy.
void deleteLink(gpointer data, GClosure*) { delete static_cast<WindowLink*>(data); }

void onWindowDestroy(GtkWidget*, gpointer data) {
  auto* link = static_cast<WindowLink*>(data);
  link->state->windowDestroyed(link->window, link->webview);
}

void onCloseAction(GSimpleAction*, GVariant*, gpointer window) { gtk_window_close(GTK_WINDOW(window)); }

void onToggleFullscreen(GSimpleAction*, GVariant*, gpointer window) {
  // The GdkWindow is null until the widget is realized, which counts as not fullscreen. Asking GDK
  // rather than keeping a flag also takes in changes made by the window manager.
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  bool fullscreen = gdkWindow != nullptr && (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (fullscreen) {
    gtk_window_unfullscreen(GTK_WINDOW(window));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window));
  }
}

void onUriChanged(WebKitWebView* view, GParamSpec*, gpointer) {
  if (auto handle = HostWebView::of(view)) {
    const char* uri = webkit_web_view_get_uri(view);
    // The uri can be null, from which a std::string must not be built.
    handle->setUrl(uri != nullptr ? uri : "");
  }
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // The signal also reports started, redirected and finished loads; only at commit does the new
  // document replace the old.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* state = static_cast<GtkHost::State*>(data);
  auto handle = HostWebView::of(view);
  if (!handle) return;
  // From here on messages come from the new document; until now they came from the old one.
  const char* uri = webkit_web_view_get_uri(view);
  handle->setDocumentUrl(uri != nullptr ? uri : "");
  // Called after setDocumentUrl, so a bridge that asks the handle for its document gets the new
  // address.
  if (state->bridge) state->bridge->pageLoadStarted(*handle);
}

// With PELMO_REPORT_LOAD_FINISHED set (the start-up benchmark), the first finished load of
// each web view writes "load-finished <CLOCK_MONOTONIC ns>" to standard error.
void onFirstLoadFinished(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are scaled to nanoseconds first: 12 s and 345 ns print as 12000000345.
  std::fprintf(stderr, "load-finished %lld\n",
               static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec));
  std::fflush(stderr);
  // Matches on function and data, so the null here must equal the data given when connecting.
  // Disconnecting is what limits the report to one load per view.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onFirstLoadFinished), nullptr);
}

// The first finished load of the window "main" is its start page: its listeners are told once.
void onStartPageLoaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(onStartPageLoaded), data);
  auto* state = static_cast<GtkHost::State*>(data);
  auto listeners = std::move(state->startPageListeners);
  state->startPageListeners.clear();
  for (auto& listener : listeners) listener();
}

// Returns a new reference for the caller to release, or null unless the buffer holds exactly 4
// bytes per pixel: 32 x 32 needs 4096. The sides are widened before multiplying, so large ones do
// not overflow int.
GdkPixbuf* iconPixbuf(const config::Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height);
  if (pixbuf == nullptr) return nullptr;
  // Rows of the pixbuf may be padded beyond width * 4 bytes, while the source is tightly packed,
  // so each row is copied separately.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int row = 0; row < icon.height; ++row) {
    std::memcpy(pixels + static_cast<std::ptrdiff_t>(row) * stride,
                icon.rgba.data() + static_cast<std::size_t>(row) * icon.width * 4,
                static_cast<std::size_t>(icon.width) * 4);
  }
  return pixbuf;
}

void applyGeometry(GtkWindow* window, const config::WindowSettings& settings) {
  gtk_window_set_title(window, settings.title.c_str());
  if (settings.width > 0 && settings.height > 0) {
    gtk_window_set_default_size(window, static_cast<int>(settings.width), static_cast<int>(settings.height));
  }
  GdkGeometry geometry{};
  int hints = 0;
  if (settings.minWidth || settings.minHeight) {
    // One hint covers both sides. With only minWidth = 800 this gives 800 x 0, and the height gets
    // no floor of its own.
    geometry.min_width = static_cast<int>(settings.minWidth.value_or(0));
    geometry.min_height = static_cast<int>(settings.minHeight.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (settings.maxWidth || settings.maxHeight) {
    // Here an absent side needs a large value instead, as 0 would be a cap: only maxWidth = 1200
    // gives 1200 x 32767.
    geometry.max_width = settings.maxWidth ? static_cast<int>(*settings.maxWidth) : G_MAXSHORT;
    geometry.max_height = settings.maxHeight ? static_cast<int>(*settings.maxHeight) : G_MAXSHORT;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  // A position needs both coordinates and wins over centring; x alone is ignored, and `center`
  // then decides.
  if (settings.x && settings.y) {
    gtk_window_move(window, static_cast<int>(*settings.x), static_cast<int>(*settings.y));
  } else if (settings.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_deletable(window, settings.closable);
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_skip_taskbar_hint(window, settings.skipTaskbar);
  gtk_window_set_keep_above(window, settings.alwaysOnTop);
  gtk_window_set_keep_below(window, settings.alwaysOnBottom);
  gtk_window_set_accept_focus(window, settings.focusable);
  gtk_window_set_focus_on_map(window, settings.focus);
  // The window is not shown yet; GTK remembers these three requests and applies them when it
  // appears.
  if (settings.visibleOnAllWorkspaces) gtk_window_stick(window);
  if (settings.maximized) gtk_window_maximize(window);
  if (settings.fullscreen) gtk_window_fullscreen(window);
}

WebKitWebView* createWebView(GtkHost::State& state, const config::WindowSettings& settings,
                             const std::shared_ptr<HostWebView>& handle) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  connectMessageChannel(state, content);
  if (state.bridge) {
    for (const std::string& source : state.bridge->documentStartScripts(*handle)) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                                        nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
  }

  WebKitSettings* webSettings = webkit_settings_new();
  webkit_settings_set_enable_javascript(webSettings, !settings.javascriptDisabled);
  if (settings.userAgent) webkit_settings_set_user_agent(webSettings, settings.userAgent->c_str());
  if (config::inspectorMayOpen(state.settings(), settings)) webkit_settings_set_enable_developer_extras(webSettings, TRUE);
  prepareWebsiteStorage(state, webSettings, content);

  // Construct-only: a view WebDriver may drive is one from its start.
  const gboolean automation = state.settings().development.automation ? TRUE : FALSE;
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state.webContext,
                                            "user-content-manager", content, "settings", webSettings,
                                            "is-controlled-by-automation", automation, nullptr));
  g_object_unref(webSettings);
  g_object_unref(content);
  return view;
}

}  // namespace

Result<void> createWindow(GtkHost::State& state, const config::WindowSettings& settings) {
  auto window = std::make_shared<HostWindow>(settings.label, state.gate);
  auto webview = std::make_shared<HostWebView>(settings.label, window, windowStartUrl(settings.url), state.gate);

  GtkWidget* widget = gtk_application_window_new(state.application);
  if (widget == nullptr) return fail("window " + settings.label + " could not be created");
  GtkWindow* native = GTK_WINDOW(widget);
  applyGeometry(native, settings);
  if (GdkPixbuf* icon = iconPixbuf(state.context.config.defaultWindowIcon)) {
    gtk_window_set_icon(native, icon);
    g_object_unref(icon);
  }

  if (state.settings().till.enabled) {
    lockTillWindow(state, native);
    addTillWindowActions(native);
  } else {
    const GActionEntry actions[] = {
        {"close", onCloseAction, nullptr, nullptr, nullptr, {}},
        {"toggle-fullscreen", onToggleFullscreen, nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(G_ACTION_MAP(native), actions, G_N_ELEMENTS(actions), native);
  }

  window->attach(native);
  {
    std::lock_guard lock(state.registryMutex);
    state.windows.push_back(window);
    state.webviewList.push_back(webview);
  }

  WebKitWebView* view = createWebView(state, settings, webview);
  webview->attach(view);
  g_signal_connect(view, "notify::uri", G_CALLBACK(onUriChanged), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), &state);
  watchPageFailures(state, view, webview);
  decideNavigations(view);
  decideDocumentScripts(state, view);
  addPageActions(native, webview);
  if (state.settings().till.enabled) lockTillView(view);
  if (state.printer) state.printer->takeOverPagePrinting(view);
  applyDevelopmentMode(state, settings, native, view);
  if (settings.label == "main") g_signal_connect(view, "load-changed", G_CALLBACK(onStartPageLoaded), &state);
  if (g_getenv("PELMO_REPORT_LOAD_FINISHED") != nullptr) {
    g_signal_connect(view, "load-changed", G_CALLBACK(onFirstLoadFinished), nullptr);
  }
  g_signal_connect_data(widget, "destroy", G_CALLBACK(onWindowDestroy), new WindowLink{&state, window, webview},
                        deleteLink, static_cast<GConnectFlags>(0));
  // Notices of the window sit above the page, outside it.
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  GtkWidget* notices = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(layout), notices, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(native), layout);
  window->attachNoticeArea(GTK_BOX(notices));

  webkit_web_view_load_uri(view, webview->startUrl().c_str());
  if (settings.visible) gtk_widget_show_all(widget);
  return {};
}

}  // namespace pelmo::host::gtk
