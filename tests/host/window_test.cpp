// The window "main" as the product's configuration declares it, with the program's own
// packaged assets.

#include <pelmo/assets/packaged.h>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

// Holds no host: each case builds its own from productOptions(), so a size, a notice or a key
// press in one case cannot reach another.
class MainWindow : public ::testing::Test {
 protected:
  static TestHostOptions productOptions() {
    TestHostOptions options;
    // The options take the table's address, not a copy, so the table has to outlive the host.
    options.table = &assets::packagedAssets();
    return options;
  }
};

TEST_F(MainWindow, OpensTitledCentredAtItsDefaultSizeOnTheContentRoot) {
  TestHost host(productOptions());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  GtkWindow* window = host.window();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Pelmo");
  EXPECT_TRUE(gtk_window_get_resizable(window));
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 800);
  int x = 0, y = 0;
  gtk_window_get_position(window, &x, &y);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  // Centred means half of the space left over: on a 1920x1080 screen x is (1920 - 1280) / 2 = 320
  // and y is (1080 - 800) / 2 = 140, each accepted within 40 pixels. The monitor's own offset is
  // not added, so this expects the primary monitor at the origin.
  EXPECT_NEAR(x, (screen.width - 1280) / 2, 40);
  EXPECT_NEAR(y, (screen.height - 800) / 2, 40);
  EXPECT_EQ(host.finishedUris().front(), "pelmo-app://localhost/");
  EXPECT_EQ(host.app().webview("main")->url(), "pelmo-app://localhost/");
  GdkPixbuf* icon = gtk_window_get_icon(window);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon), 32);
}

TEST_F(MainWindow, CannotBeMadeSmallerThanItsMinimumButCanGrow) {
  TestHost host(productOptions());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  GtkWindow* window = host.window();
  // Asks for less than the minimum in both directions; the window must stop at 900x600. The resize
  // takes effect as the main loop runs, hence the wait for the width to leave 1280. If it never
  // does, the wait gives up after 3 s and the checks below fail with the old size.
  gtk_window_resize(window, 400, 300);
  int width = 0, height = 0;
  host.waitUntil([&] {
    gtk_window_get_size(window, &width, &height);
    return width != 1280;
  }, 3s);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 600);
  // Larger than the default of 1280x800, which shows that the limit works downwards only.
  gtk_window_resize(window, 1600, 1000);
  host.waitUntil([&] {
    gtk_window_get_size(window, &width, &height);
    return width == 1600;
  }, 3s);
  EXPECT_EQ(width, 1600);
  EXPECT_EQ(height, 1000);
}

TEST_F(MainWindow, ShowsThePackagedStartPage) {
  TestHost host(productOptions());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  EXPECT_EQ(host.evaluate("return document.title;").value(), "Pelmo");
  EXPECT_EQ(textOf(host, ".logo"), "PM");
  EXPECT_EQ(textOf(host, ".app-name"), "Pelmo");
  EXPECT_EQ(textOf(host, ".app-subtitle"), "Sistema de Ventas");
  // The text before any connection result has replaced it; these strings must change together with
  // the packaged page.
  EXPECT_EQ(textOf(host, "#status"), "Conectando...");
  EXPECT_FALSE(isVisible(host, "#offline"));
}

TEST_F(MainWindow, F11TogglesFullScreen) {
  TestHost host(productOptions());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  // Xvfb has no window manager to grant the full-screen state, so the test watches the key
  // reach the window's toggle and the requests the toggle makes.
  GAction* toggle = g_action_map_lookup_action(G_ACTION_MAP(host.window()), "toggle-fullscreen");
  ASSERT_NE(toggle, nullptr);
  int toggles = 0;
  // G_CALLBACK needs a plain function pointer, so the lambda captures nothing, the + converts it,
  // and the counter travels as the user data.
  g_signal_connect(toggle, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer count) {
                     ++*static_cast<int*>(count);
                   }),
                   &toggles);
  host.sendKey(GDK_KEY_F11, static_cast<GdkModifierType>(0));
  // The first press is counted before the second is sent, so each press is shown to cause exactly
  // one activation.
  EXPECT_TRUE(host.waitUntil([&] { return toggles == 1; }, 3s));
  host.sendKey(GDK_KEY_F11, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(host.waitUntil([&] { return toggles == 2; }, 3s));
}

// The info bars in the notice area above the web view, top to bottom.
std::vector<GtkInfoBar*> noticeBars(TestHost& host) {
  // Finds the notices by layout: the web view's parent has the notice area as its first child and
  // the view as its second. A change to that order breaks this helper.
  GtkWidget* view = GTK_WIDGET(host.webView());
  GtkWidget* layout = gtk_widget_get_parent(view);
  std::vector<GtkInfoBar*> bars;
  GList* rows = gtk_container_get_children(GTK_CONTAINER(layout));
  EXPECT_EQ(g_list_nth_data(rows, 1), view) << "the notices come before the web view";
  GList* shown = gtk_container_get_children(GTK_CONTAINER(rows->data));
  for (GList* item = shown; item != nullptr; item = item->next) bars.push_back(GTK_INFO_BAR(item->data));
  // Frees the list cells only. The widgets still belong to their containers, so the returned
  // pointers are borrowed and last no longer than the notices do.
  g_list_free(shown);
  g_list_free(rows);
  return bars;
}

// Expects a label as the first child of the bar's content area. GTK returns a label's text without
// markup tags or mnemonic underscores, so getting them back unchanged proves the notice was set as
// plain text.
std::string noticeText(GtkInfoBar* bar) {
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)));
  std::string text = gtk_label_get_text(GTK_LABEL(children->data));
  g_list_free(children);
  return text;
}

TEST_F(MainWindow, NoticesStandAboveThePageOnePerIdAsPlainText) {
  TestHost host(productOptions());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  auto window = host.app().window("main");
  int pressed = 0;
  window->showNotice({"printer", host::WindowNotice::Kind::Error, "Impresora <b>sin</b> papel & _listo", "Reintentar",
                      [&pressed] { ++pressed; }});
  window->showNotice({"update", host::WindowNotice::Kind::Info, "Nueva version", "", {}});
  ASSERT_TRUE(host.waitUntil([&] { return noticeBars(host).size() == 2; }, 3s));
  auto bars = noticeBars(host);
  EXPECT_EQ(noticeText(bars[0]), "Impresora <b>sin</b> papel & _listo");
  EXPECT_EQ(gtk_info_bar_get_message_type(bars[0]), GTK_MESSAGE_ERROR);
  // Emits the response signal directly, as pressing the button would. The handler runs before the
  // call returns, so the count is checked without waiting.
  gtk_info_bar_response(bars[0], GTK_RESPONSE_ACCEPT);
  EXPECT_EQ(pressed, 1);

  // The same id replaces its notice in place; clearing removes it.
  window->showNotice({"printer", host::WindowNotice::Kind::Info, "Impresora lista", "", {}});
  // The bars are fetched anew on each poll, since pointers taken before the replacement may no
  // longer be valid. Finding the new text at index 0 with two bars still shown proves the notice
  // kept its place above "update".
  ASSERT_TRUE(host.waitUntil([&] { return noticeText(noticeBars(host)[0]) == "Impresora lista"; }, 3s));
  EXPECT_EQ(noticeBars(host).size(), 2u);
  window->clearNotice("printer");
  // An id without a notice must be ignored: one bar has to remain, not zero.
  window->clearNotice("never-shown");
  ASSERT_TRUE(host.waitUntil([&] { return noticeBars(host).size() == 1; }, 3s));
  EXPECT_EQ(noticeText(noticeBars(host)[0]), "Nueva version");
}

}  // namespace
}  // namespace pelmo::testing
