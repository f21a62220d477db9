// What a development build adds to the host: the web inspector when it is turned on (and only
// then), and the window a WebDriver session drives. The program's side (which build reads
// --automation and PELMO_DEVTOOLS) is in startup_unit_test.cpp; WebDriver itself drives a
// development build in tests/devbuild.

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

constexpr const char* kKeyPage =
    "<!DOCTYPE html><title>keys</title><body style='height:100vh'><p>teclas</p><script>"
    "window.keys = []; addEventListener('keydown', (e) => keys.push((e.ctrlKey ? 'Ctrl+' : '') +"
    " (e.shiftKey ? 'Shift+' : '') + e.key.toUpperCase()));</script>";

// What the context menu of the page would hold; it is never shown.
struct ContextMenuSeen {
  int menus = 0;
  bool inspectElement = false;
};

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  auto* seen = static_cast<ContextMenuSeen*>(data);
  ++seen->menus;
  for (GList* item = webkit_context_menu_get_items(menu); item != nullptr; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_get_stock_action(entry) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      seen->inspectElement = true;
    }
  }
  return TRUE;
}

// A right click in the middle of the web view, as the mouse would make it.
void rightClick(TestHost& host) {
  GtkWidget* view = GTK_WIDGET(host.webView());
  host.click(gtk_widget_get_allocated_width(view) / 2, gtk_widget_get_allocated_height(view) / 2, "main", GDK_BUTTON_SECONDARY);
}

bool inspectorOpen(WebKitWebView* view) {
  return webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view)) != nullptr;
}

void pressInspectorKey(TestHost& host) {
  gtk_widget_grab_focus(GTK_WIDGET(host.webView()));
  host.sendKey(GDK_KEY_I, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

struct DevelopmentHost : LoopbackApp {
  explicit DevelopmentHost(config::DevelopmentMode mode)
      : LoopbackApp([mode](TestHostOptions& options) {
          options.assets->addHtml("/keys.html", kKeyPage);
          options.config.settings.development = mode;
        }, true) {
    server.route("/keys", testhttp::Response::text(200, kKeyPage, "text/html"));
    if (WebKitWebView* view = host.webView()) g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), &menu);
  }
  ContextMenuSeen menu;
};

TEST(DevelopmentHost, TheInspectorOpensForLocalAndRemotePagesWhenItIsOn) {
  DevelopmentHost app({.automation = false, .inspector = true});
  TestHost& host = app.host;
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  WebKitWebView* view = host.webView();
  EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));

  host.navigate("pelmo-app://localhost/keys.html");
  ASSERT_TRUE(host.waitForLoad(2));
  rightClick(host);
  ASSERT_TRUE(host.waitUntil([&] { return app.menu.menus > 0; })) << "no context menu";
  EXPECT_TRUE(app.menu.inspectElement) << "the context menu offers no \"Inspect Element\"";
  pressInspectorKey(host);
  EXPECT_TRUE(host.waitUntil([&] { return inspectorOpen(view); })) << "Ctrl+Shift+I opened nothing on the local page";
  webkit_web_inspector_close(webkit_web_view_get_inspector(view));
  ASSERT_TRUE(host.waitUntil([&] { return !inspectorOpen(view); }));

  ASSERT_TRUE(app.open("keys"));
  pressInspectorKey(host);
  EXPECT_TRUE(host.waitUntil([&] { return inspectorOpen(view); })) << "Ctrl+Shift+I opened nothing on the remote page";
  // The key opens the inspector and is not the page's.
  EXPECT_EQ(host.evaluate("return keys;").value(), Json::array());
  webkit_web_inspector_close(webkit_web_view_get_inspector(view));
}

TEST(DevelopmentHost, WithTheInspectorOffNothingOpensIt) {
  for (config::DevelopmentMode mode : {config::DevelopmentMode{}, config::DevelopmentMode{.automation = true}}) {
    DevelopmentHost app(mode);
    TestHost& host = app.host;
    ASSERT_TRUE(host.started()) << host.error();
    ASSERT_TRUE(app.open("keys"));
    WebKitWebView* view = host.webView();
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)));
    rightClick(host);
    ASSERT_TRUE(host.waitUntil([&] { return app.menu.menus > 0; })) << "no context menu";
    EXPECT_FALSE(app.menu.inspectElement);
    // The key goes to the page like any other, and the engine's own way in stays shut (it
    // opens the inspector at once when it may).
    pressInspectorKey(host);
    EXPECT_TRUE(host.waitUntil([&] {
      auto keys = host.evaluate("return keys;");
      return keys.ok() && *keys == Json::array({"Ctrl+Shift+I"});
    })) << host.evaluate("return keys;").value().dump();
    webkit_web_inspector_show(webkit_web_view_get_inspector(view));
    EXPECT_FALSE(inspectorOpen(view));
  }
}

TEST(DevelopmentHost, AWindowWebDriverMayDriveSaysSo) {
  for (bool automation : {false, true}) {
    TestHostOptions options;
    options.config.settings.development.automation = automation;
    TestHost host(std::move(options));
    ASSERT_TRUE(host.started()) << host.error();
    ASSERT_TRUE(host.waitForLoad());
    EXPECT_EQ(webkit_web_view_is_controlled_by_automation(host.webView()), automation);
    EXPECT_EQ(webkit_web_context_is_automation_allowed(host.native().webContext()), automation);
    EXPECT_STREQ(gtk_window_get_title(host.window()), automation ? "Pelmo (controlado por WebDriver)" : "Pelmo");
  }
}

}  // namespace
}  // namespace pelmo::testing
