// The services in the real web view under Xvfb, through the GUI harness host running the real
// services: deep links handed over as a second start's command line, link interception,
// message boxes and file dialogs answered by their buttons, and alert and confirm.

#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include <pelmo/config/deployment_grants.h>
#include <pelmo/dialog/dialog_service.h>
#include <pelmo/dialog/message_box.h>

#include "gui_support.h"

namespace pelmo::services_test {
namespace {

namespace fs = std::filesystem;

// Starting a host and its web view is done once per suite, so the tests here share one window, one
// opener log and one deep-link service. FileDialogs inherits the suite set-up and gets a host of
// its own in the same static, which is why tear-down resets it to null.
class Services : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared_ = new ServicesHost();
    ASSERT_TRUE(shared_->host().started()) << shared_->host().error();
    ASSERT_TRUE(shared_->host().waitForLoad());
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in suite set-up does not by itself keep the tests from running, so the
    // pointer is checked before use.
    ASSERT_NE(shared_, nullptr);
    // Each test starts on a fresh local page that listens for deep links.
    const int loads = host().loadsFinished();
    host().navigate("pelmo-app://localhost/");
    // The count was read before navigating, so waiting for one more load cannot be satisfied by a
    // page that had already finished.
    ASSERT_TRUE(host().waitForLoad(loads + 1));
    // The subscription is made by an asynchronous call. Without awaiting it, a link delivered
    // right after the load could be emitted before the page listens.
    ASSERT_TRUE(host().evaluate("await window.listening; return true;").ok());
  }

  TestHost& host() { return shared_->host(); }
  GtkWindow* window() { return host().window(); }
  // Reports a script failure and goes on with a null value, because a function that returns a
  // value cannot use the ASSERT macros. The comparison around the call then usually fails as well,
  // next to the script's own error.
  Json run(const std::string& body) {
    auto value = host().evaluate(body);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? *value : Json();
  }
  void toRemotePage() {
    const int loads = host().loadsFinished();
    host().navigate(shared_->remoteUrl("/remote.html"));
    ASSERT_TRUE(host().waitForLoad(loads + 1));
  }

  static ServicesHost* shared_;
};

ServicesHost* Services::shared_ = nullptr;

// Checks the whole way of a link: command line, host, service, event, page, and then the stored
// list read back by command. The cases run on one page without reloading, so its array of
// deliveries keeps growing.
TEST_F(Services, ASecondStartsLinksReachTheListeningPageAndGetCurrent) {
  struct Case {
    std::vector<std::string> arguments;
    Json delivered;
  };
  // Options are dropped, so the third row delivers only its two links. Text that is no link still
  // counts as a delivery, of an empty array. The last row leaves a known list for the check after
  // the loop.
  const Case cases[] = {
      {{"pelmo://open?sale=42"}, {"pelmo://open?sale=42"}},
      {{"PELMO://open?sale=42"}, {"pelmo://open?sale=42"}},
      {{"--some-option", "pelmo://a", "pelmo://b"}, {"pelmo://a", "pelmo://b"}},
      {{"otro://cosa/1"}, {"otro://cosa/1"}},
      {{"no es un enlace"}, Json::array()},
      {{"pelmo://second"}, {"pelmo://second"}},
  };
  int received = 0;
  for (const auto& c : cases) {
    host().native().commandLine(c.arguments);
    ++received;
    ASSERT_TRUE(host().waitUntil([&] { return run("return window.deepLinks.length;") == received; }))
        << c.delivered.dump();
    EXPECT_EQ(run("return window.deepLinks[window.deepLinks.length - 1];"), c.delivered);
    EXPECT_EQ(run("return await window.__PELMO__.invoke('plugin:deep-link|get_current');"), c.delivered);
  }
  // Only options: the window is presented, nothing is delivered.
  host().native().commandLine({"--only-an-option"});
  // The count is still the six deliveries of the table, and the stored list is still that of the
  // last row, so a start with only options does not clear it.
  EXPECT_EQ(run("return window.deepLinks.length;"), received);
  EXPECT_EQ(run("return await window.__PELMO__.invoke('plugin:deep-link|get_current');"), Json({"pelmo://second"}));
}

TEST_F(Services, TheRemotePageMayNotReadOrListenForLinks) {
  toRemotePage();
  // Returning 'resolved' on success makes a call that was wrongly allowed show up as a plain
  // mismatch with the expected refusal text.
  EXPECT_EQ(run(R"(try { await window.__PELMO__.invoke('plugin:deep-link|get_current'); return 'resolved'; }
                   catch (e) { return e; })"),
            "Command plugin:deep-link|get_current not allowed by ACL");
  EXPECT_EQ(run(R"(try { await window.__PELMO__.invoke('plugin:event|listen',
                     { event: 'deep-link://new-url', target: { kind: 'Any' }, handler: 1 }); return 'resolved'; }
                   catch (e) { return e; })"),
            "Command plugin:event|listen not allowed by ACL");
}

// Clicks every kind of link on the local page and checks two things apart: which clicks were taken
// over, seen as a prevented default, and which of those really reached the opener.
TEST_F(Services, LinksForANewWindowGoToTheOpenerAndThePageStays) {
  const std::string before = host().uri();
  const Json clicks = run(R"(
    for (const id of ['blank', 'inner', 'self', 'upper', 'ftp', 'mail', 'mailbad', 'outside']) {
      document.getElementById(id).click();
    }
    return window.clicks;)");
  // The click on the inner span is taken over through the link around it. The target must be
  // exactly _blank, so "_BLANK" is left alone, as are a link without a target and an ftp address.
  // The last mailto is taken over although the open rule then refuses it.
  const Json expected = Json::parse(R"([
    {"id": "blank", "prevented": true}, {"id": "inner", "prevented": true}, {"id": "self", "prevented": false},
    {"id": "upper", "prevented": false}, {"id": "ftp", "prevented": false}, {"id": "mail", "prevented": true},
    {"id": "mailbad", "prevented": true}, {"id": "outside", "prevented": false}])");
  EXPECT_EQ(unordered(clicks), unordered(expected));
  // Three calls pass the rule, started in any order; the fourth ("mailto:?subject=x") is
  // refused and opens nothing.
  auto lines = [&] {
    // Sorted because each opener is a separate process and the order in which they append is not
    // fixed.
    std::vector<std::string> opened;
    std::istringstream text(shared_->opened());
    for (std::string line; std::getline(text, line);) opened.push_back(line);
    std::sort(opened.begin(), opened.end());
    return opened;
  };
  ASSERT_TRUE(host().waitUntil([&] { return lines().size() >= 3; }));
  // The link to ventas appears twice, once for blank and once for inner. The whole log is
  // compared, so another test that shares this host must not leave an opened link in it.
  EXPECT_EQ(lines(), (std::vector<std::string>{"https://pelmo.app/ventas", "https://pelmo.app/ventas", "mailto:caja@pelmo.app"}));
  EXPECT_EQ(host().uri(), before);
}

TEST_F(Services, OnTheRemotePageAQualifyingLinkDoesNothing) {
  // The host is shared and the log may already hold lines from another test, so the check is for
  // no change, not for an empty log.
  const std::string opened = shared_->opened();
  toRemotePage();
  // The clicks are still taken over on the remote page, so the links do not open there either;
  // what is refused is the call to the opener that follows.
  EXPECT_EQ(unordered(run("document.getElementById('blank').click(); document.getElementById('relative').click();"
                          "return window.clicks;")),
            unordered(R"([{"id": "blank", "prevented": true}, {"id": "relative", "prevented": true}])"));
  // The refusal has come back once a later call has: nothing was started.
  run("try { await window.__PELMO__.invoke('plugin:shell|open', { path: 'https://pelmo.app' }); } catch (e) {}");
  EXPECT_EQ(shared_->opened(), opened);
}

// The icon a box shows, and the style class of its heading ("" for none).
std::string iconOf(GtkWidget* dialog) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* image = gtk_message_dialog_get_image(GTK_MESSAGE_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  const gchar* name = nullptr;
  if (image != nullptr && GTK_IS_IMAGE(image)) gtk_image_get_icon_name(GTK_IMAGE(image), &name, nullptr);
  return name != nullptr ? name : "";
}

std::string headingStyle(GtkWidget* dialog) {
  GList* texts = gtk_container_get_children(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))));
  std::string style;
  if (texts != nullptr) {
    GtkStyleContext* context = gtk_widget_get_style_context(GTK_WIDGET(texts->data));
    for (const char* name : {"error", "warning"}) {
      if (gtk_style_context_has_class(context, name)) style = name;
    }
  }
  g_list_free(texts);
  return style;
}

TEST_F(Services, MessageBoxesAnswerTheirButtons) {
  struct Case {
    const char* arguments;
    std::string title;
    GtkMessageType type;
    std::string icon;
    std::string style;
    std::vector<std::string> labels;
    std::string press;  // empty: closed another way
    Json answer;
  };
  const Case cases[] = {
      {"{ message: 'Venta guardada' }", "Pelmo", GTK_MESSAGE_INFO, "dialog-information", "", {"OK"}, "OK", "Ok"},
      {"{ message: 'm', buttons: 'YesNoCancel' }", "Pelmo", GTK_MESSAGE_INFO, "dialog-information", "",
       {"Yes", "No", "Cancel"}, "No", "No"},
      {"{ message: 'm', buttons: 'YesNoCancel' }", "Pelmo", GTK_MESSAGE_INFO, "dialog-information", "",
       {"Yes", "No", "Cancel"}, "Cancel", "Cancel"},
      {"{ message: 'm', title: 'Caja', buttons: { OkCancelCustom: ['Cobrar', 'Volver'] } }", "Caja", GTK_MESSAGE_INFO,
       "dialog-information", "", {"Cobrar", "Volver"}, "Volver", "Volver"},
      {"{ message: 'm', buttons: { OkCustom: '_Guardar' } }", "Pelmo", GTK_MESSAGE_INFO, "dialog-information", "",
       {"_Guardar"}, "_Guardar", "_Guardar"},
      {"{ message: 'm', kind: 'ERROR' }", "Pelmo", GTK_MESSAGE_ERROR, "dialog-error", "error", {"OK"}, "OK", "Ok"},
      {"{ message: 'm', kind: 'warning', buttons: 'YesNo' }", "Pelmo", GTK_MESSAGE_WARNING, "dialog-warning",
       "warning", {"Yes", "No"}, "", "Cancel"},
      {"{ message: 'm', kind: 'aviso' }", "Pelmo", GTK_MESSAGE_INFO, "dialog-information", "", {"OK"}, "OK", "Ok"},
  };
  for (const auto& c : cases) {
    shared_->start(std::string("window.pending = window.__PELMO__.invoke('plugin:dialog|message', ") + c.arguments + ");");
    GtkWidget* dialog = waitForDialog(host(), window());
    ASSERT_NE(dialog, nullptr) << c.arguments;
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), c.title);
    EXPECT_EQ(messageHeading(dialog), c.title) << "the title heads the box";
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    GtkMessageType type{};
    g_object_get(dialog, "message-type", &type, nullptr);
    EXPECT_EQ(type, c.type) << c.arguments;
    EXPECT_EQ(iconOf(dialog), c.icon) << c.arguments;
    EXPECT_EQ(headingStyle(dialog), c.style) << c.arguments;
    std::vector<std::string> labels;
    for (GtkButton* button : actionButtons(dialog)) {
      labels.emplace_back(gtk_button_get_label(button));
      EXPECT_FALSE(gtk_button_get_use_underline(button)) << "an underscore is shown as it is";
    }
    EXPECT_EQ(labels, c.labels) << c.arguments;
    if (c.press.empty()) {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    } else {
      ASSERT_TRUE(press(dialog, c.press));
    }
    auto answer = shared_->pending();
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.arguments;
    EXPECT_TRUE(waitForNoDialog(host(), window()));
  }
}

// A long message scrolls inside a box that stays within the window, its buttons in view; past
// what a box lays out, the text ends in "…".
TEST_F(Services, LongMessagesScrollInABoxThatFitsTheWindow) {
  struct Case {
    const char* message;  // script making the text
    bool cut;
  };
  const Case cases[] = {
      {"'Línea de venta. '.repeat(450)", false},  // 7,200 characters
      {"'x'.repeat(200000)", true},               // one unbroken word
      {"'ñ'.repeat(150000)", true},               // 300,000 bytes of two-byte characters
  };
  GtkAllocation window{};
  gtk_widget_get_allocation(GTK_WIDGET(this->window()), &window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    shared_->start(std::string("window.pending = window.__PELMO__.invoke('plugin:dialog|message', { message: ") + c.message +
                   ", kind: 'error' });");
    GtkWidget* dialog = waitForDialog(host(), this->window());
    ASSERT_NE(dialog, nullptr);
    GtkTextView* body = messageBody(dialog);
    ASSERT_NE(body, nullptr);
    GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(body));
    // Laid out and scrolling: more text than the box shows at once.
    ASSERT_TRUE(host().waitUntil([&] {
      return gtk_widget_get_mapped(dialog) && gtk_adjustment_get_upper(scroll) > gtk_adjustment_get_page_size(scroll) &&
             gtk_adjustment_get_page_size(scroll) > 0;
    }));
    GtkAllocation box{};
    gtk_widget_get_allocation(dialog, &box);
    EXPECT_LE(box.height, window.height);
    EXPECT_LE(box.width, window.width);
    std::vector<GtkButton*> buttons = actionButtons(dialog);
    ASSERT_EQ(buttons.size(), 1u);
    int x = 0, y = 0;
    ASSERT_TRUE(gtk_widget_translate_coordinates(GTK_WIDGET(buttons[0]), dialog, 0, 0, &x, &y));
    EXPECT_LE(y + gtk_widget_get_allocated_height(GTK_WIDGET(buttons[0])), box.height) << "the button is in view";
    const std::string text = messageText(dialog);
    EXPECT_EQ(text.ends_with("\xE2\x80\xA6"), c.cut);
    EXPECT_LE(text.size(), dialog::kMaxShownMessageBytes * 104 / 100 + 3);
    ASSERT_TRUE(press(dialog, "OK"));
    EXPECT_EQ(shared_->pending().value(), "Ok");
    ASSERT_TRUE(waitForNoDialog(host(), this->window()));
  }
}

// The text holds printf conversions, a tag and an entity. Used as a format or as markup it would
// come out changed, so finding it character for character shows it is treated as plain text.
TEST_F(Services, PageTextIsNeitherAFormatNorMarkupAndOtherCallsGoOnMeanwhile) {
  shared_->start("window.pending = window.__PELMO__.invoke('plugin:dialog|message', { message: '%s %n <b>x</b> &amp;' });");
  GtkWidget* dialog = waitForDialog(host(), window());
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(messageText(dialog), "%s %n <b>x</b> &amp;");
  // Starts as TRUE so that the check passes only if the property was really read as false.
  gboolean markup = TRUE;
  g_object_get(dialog, "use-markup", &markup, nullptr);
  EXPECT_FALSE(markup);
  // The box is open and the page's other calls are answered.
  EXPECT_EQ(run("return await window.__PELMO__.invoke('plugin:notification|is_permission_granted');"), true);
  ASSERT_TRUE(press(dialog, "OK"));
  EXPECT_EQ(shared_->pending().value(), "Ok");
  // A wrong argument is refused with the argument and the command named before the decoder's own
  // text.
  EXPECT_EQ(run(R"(try { await window.__PELMO__.invoke('plugin:dialog|message', { message: 'm', buttons: 'Maybe' }); }
                   catch (e) { return e; })"),
            "invalid args `buttons` for command `message`: unknown variant `Maybe`, expected one of `Ok`, `OkCancel`, "
            "`YesNo`, `YesNoCancel`, `OkCustom`, `OkCancelCustom`, `YesNoCancelCustom`");
}

// On the local page both functions are served by the dialog service. The alert does not block the
// script, and confirm leaves a promise, which is why it is started and awaited like a direct
// command.
TEST_F(Services, AlertReturnsAtOnceAndConfirmResolvesToTheButton) {
  // The script can return only if alert did not wait, since the button is pressed further down.
  EXPECT_EQ(run("window.alert('Sin papel'); return 'returned';"), "returned");
  GtkWidget* alertBox = waitForDialog(host(), window());
  ASSERT_NE(alertBox, nullptr) << "the box is still open after alert returned";
  EXPECT_EQ(messageText(alertBox), "Sin papel");
  ASSERT_TRUE(press(alertBox, "OK"));
  ASSERT_TRUE(waitForNoDialog(host(), window()));

  // Called without an argument, alert shows an empty text and not the word undefined.
  run("window.alert(); return true;");
  GtkWidget* empty = waitForDialog(host(), window());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(messageText(empty), "");
  ASSERT_TRUE(press(empty, "OK"));
  ASSERT_TRUE(waitForNoDialog(host(), window()));

  // OK resolves to true and Cancel to false, as booleans and not as the button names the message
  // command answers with.
  for (const auto& [button, expected] : {std::pair<const char*, bool>{"OK", true}, {"Cancel", false}}) {
    shared_->start("window.pending = window.confirm('¿Anular la venta?');");
    GtkWidget* box = waitForDialog(host(), window());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(messageText(box), "¿Anular la venta?");
    ASSERT_TRUE(press(box, button));
    EXPECT_EQ(shared_->pending().value(), expected) << button;
    ASSERT_TRUE(waitForNoDialog(host(), window()));
  }
}

// Stands in for the web view's own script dialogs: it notes the type of each and confirms a
// question, so the page's confirm returns true without anything on screen.
gboolean answerScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer seen) {
  static_cast<std::vector<int>*>(seen)->push_back(webkit_script_dialog_get_dialog_type(dialog));
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  }
  // TRUE tells WebKit the dialog has been handled, which keeps it from showing its default one.
  return TRUE;
}

TEST_F(Services, OnTheRemotePageAlertAndConfirmStayTheWebViewsOwn) {
  toRemotePage();
  std::vector<int> seen;
  // The handler gets the address of a local vector while the web view outlives this test, so it
  // has to be disconnected before the function ends.
  gulong handler = g_signal_connect(host().webView(), "script-dialog", G_CALLBACK(answerScriptDialog), &seen);
  EXPECT_EQ(run("window.alert('x'); return window.confirm('¿Seguro?');"), true);
  g_signal_handler_disconnect(host().webView(), handler);
  // Both calls came through the web view's signal, in order, so the service did not replace them
  // on this page.
  EXPECT_EQ(seen, (std::vector<int>{WEBKIT_SCRIPT_DIALOG_ALERT, WEBKIT_SCRIPT_DIALOG_CONFIRM}));
  EXPECT_TRUE(waitForNoDialog(host(), window()));
}

// The program's boxes on exactly the pages the permission set admits for "plugin:dialog|message",
// whatever the port, scheme or path of the grant, and the engine's own alert and confirm on every
// other page. A page without a port is reached through a proxy: the loopback server answers for
// http://app.pelmo.test as well.
TEST(DialogsByOrigin, TheReplacementsOnExactlyTheGrantedPages) {
  testhttp::Server web;
  const char* page = "<!doctype html><meta charset='utf-8'><title>web</title><p>web</p>";
  for (const char* path : {"/remote.html", "/ventas/caja.html", "/caja.html"}) {
    web.route(path, testhttp::Response::text(200, page, "text/html; charset=utf-8"));
  }
  const std::string withPort = web.baseUrl();
  const std::string withoutPort = "http://app.pelmo.test";
  const std::string port = withPort.substr(withPort.rfind(':') + 1);
  config::PolicyAdditions additions;
  additions.grants.allow = {{"plugin:dialog|message", withPort + "/*", {"main"}, {}},
                            {"plugin:dialog|message", withoutPort + "/ventas/*", {"main"}, {}}};
  auto policy = config::buildAccessPolicy(config::builtInGrants(), additions);
  ASSERT_TRUE(policy) << policy.error();
  ServicesHost services(std::make_shared<const config::AccessPolicy>(std::move(*policy)));
  TestHost& host = services.host();
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  const char* direct[] = {"127.0.0.1", "localhost", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(withPort.c_str(), direct);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(host.native().webContext()), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);

  struct Case {
    std::string url;
    bool replaced;
  };
  const Case cases[] = {
      {"pelmo-app://localhost/", true},
      {withPort + "/remote.html", true},
      {withoutPort + "/ventas/caja.html", true},
      {withoutPort + "/caja.html", false},
      {"http://localhost:" + port + "/remote.html", false},
  };
  auto run = [&](const std::string& body) {
    auto value = host.evaluate(body);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? *value : Json();
  };
  // The table, then back to a granted page and forward to one without the grant: the history
  // brings each its own behaviour too.
  std::vector<Case> visits(std::begin(cases), std::end(cases));
  visits.push_back({withPort + "/remote.html", true});
  visits.push_back({"http://localhost:" + port + "/remote.html", false});
  visits.push_back({"back", true});
  visits.push_back({"forward", false});
  std::vector<std::string> shown;
  for (const auto& c : visits) {
    SCOPED_TRACE(c.url);
    const int loads = host.loadsFinished();
    if (c.url == "back" || c.url == "forward") {
      (c.url == "back" ? webkit_web_view_go_back : webkit_web_view_go_forward)(host.webView());
      ASSERT_TRUE(host.waitForLoad(loads + 1));
      ASSERT_EQ(host.uri(), shown[shown.size() - 2]);
      shown.push_back(host.uri());
    } else {
      host.navigate(c.url);
      ASSERT_TRUE(host.waitForLoad(loads + 1));
      ASSERT_EQ(host.uri(), c.url);
      shown.push_back(c.url);
    }
    if (!c.replaced) {
      std::vector<int> seen;
      gulong handler = g_signal_connect(host.webView(), "script-dialog", G_CALLBACK(answerScriptDialog), &seen);
      EXPECT_EQ(run("window.alert('x'); return window.confirm('¿Seguro?');"), true);
      g_signal_handler_disconnect(host.webView(), handler);
      EXPECT_EQ(seen, (std::vector<int>{WEBKIT_SCRIPT_DIALOG_ALERT, WEBKIT_SCRIPT_DIALOG_CONFIRM}));
      continue;
    }
    EXPECT_EQ(run("window.alert('Sin papel'); return 'returned';"), "returned");
    GtkWidget* box = waitForDialog(host, host.window());
    ASSERT_NE(box, nullptr) << "alert returned before its box was answered";
    ASSERT_TRUE(press(box, "OK"));
    ASSERT_TRUE(waitForNoDialog(host, host.window()));
    for (const auto& [button, expected] : {std::pair<const char*, bool>{"OK", true}, {"Cancel", false}}) {
      services.start("window.pending = window.confirm('¿Anular la venta?');");
      GtkWidget* confirmBox = waitForDialog(host, host.window());
      ASSERT_NE(confirmBox, nullptr);
      EXPECT_EQ(messageText(confirmBox), "¿Anular la venta?");
      ASSERT_TRUE(press(confirmBox, button));
      EXPECT_EQ(services.pending().value(), expected) << button;
      ASSERT_TRUE(waitForNoDialog(host, host.window()));
    }
  }
}

// Adds a small tree on disk, with one file in ventas and nothing in caja, and the steps the file
// dialog tests share. A test opens a dialog, works the chooser directly, and then accepts or
// cancels it.
class FileDialogs : public Services {
 protected:
  // A failed test returns early and may leave its modal box open; with the host shared, the next
  // test would find that box instead of its own.
  void TearDown() override { closeDialogs(window()); }
  void SetUp() override {
    Services::SetUp();
    fs::create_directories(root_.path() / "ventas");
    fs::create_directories(root_.path() / "caja");
    pelmo::testing::writeFile(root_.path() / "ventas" / "enero.csv", "x");
  }

  // Starts a file dialog and waits for it.
  GtkFileChooser* open(const std::string& command, const std::string& options) {
    // The options are JavaScript source text pasted into the call, so paths have to go through
    // quoted first.
    shared_->start("window.pending = window.__PELMO__.invoke('plugin:dialog|" + command + "', { options: " + options + " });");
    GtkWidget* dialog = waitForDialog(host(), window());
    EXPECT_TRUE(dialog != nullptr && GTK_IS_FILE_CHOOSER(dialog)) << options;
    return dialog != nullptr ? GTK_FILE_CHOOSER(dialog) : nullptr;
  }
  // The chooser reaches its folder only after the main loop has run, so the value is polled until
  // it is there. A timeout gives an empty string, which the caller's comparison then reports.
  std::string folderOf(GtkFileChooser* chooser) {
    std::string folder;
    host().waitUntil([&] {
      gchar* current = gtk_file_chooser_get_current_folder(chooser);
      folder = current != nullptr ? current : "";
      g_free(current);
      return !folder.empty();
    });
    return folder;
  }
  // Dumping the path as JSON gives a quoted and escaped text that is also a valid JavaScript
  // string. It works only for UTF-8 paths, since dump throws on other bytes.
  static std::string quoted(const fs::path& path) { return Json(path.string()).dump(); }
  // Gives the accepting response directly, without pressing a button, and then awaits the answer.
  // It expects success, so a test for a refusal has to respond and evaluate by itself.
  Json accept(GtkFileChooser* chooser) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    auto answer = shared_->pending();
    EXPECT_TRUE(answer.ok()) << answer.error();
    return answer.ok() ? *answer : Json();
  }

  pelmo::testing::TempDir root_;
};

TEST_F(FileDialogs, OpenAnswersAPathSeveralFoldersOrNull) {
  GtkFileChooser* chooser = open("open", "{ title: 'Elegir planilla', defaultPath: " + quoted(root_.path() / "ventas" / "enero.csv") + " }");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(chooser)), std::string("Elegir planilla"));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_EQ(folderOf(chooser), (root_.path() / "ventas").string());
  // The selection is applied after the folder has been read, so it too has to be waited for.
  ASSERT_TRUE(host().waitUntil([&] {
    gchar* selected = gtk_file_chooser_get_filename(chooser);
    bool done = selected != nullptr && (root_.path() / "ventas" / "enero.csv").string() == selected;
    g_free(selected);
    return done;
  })) << "an existing file starts selected";
  // Without multiple the answer is a single string, not an array.
  EXPECT_EQ(accept(chooser), (root_.path() / "ventas" / "enero.csv").string());

  chooser = open("open", "{ directory: true, multiple: true, defaultPath: " + quoted(root_.path()) + " }");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_EQ(folderOf(chooser), root_.path().string()) << "an existing folder is the start";
  // Selections made before the folder has loaded are taken once it has.
  const std::string caja = (root_.path() / "caja").string();
  ASSERT_TRUE(host().waitUntil([&] {
    // Selecting is repeated on every poll, because a request made too early may not take effect;
    // the loop ends when the chooser reports caja first among its selected names.
    gtk_file_chooser_select_filename(chooser, caja.c_str());
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    const bool selected = names != nullptr && caja == static_cast<char*>(names->data);
    g_slist_free_full(names, g_free);
    return selected;
  }));
  EXPECT_EQ(accept(chooser), Json({caja})) << "several folders answer an array";
  chooser = open("open", "{}");
  ASSERT_NE(chooser, nullptr);
  // Cancelling answers null, which a page can tell from a chosen path.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(shared_->pending().value(), nullptr);
}

TEST_F(FileDialogs, APathThatIsNotUtf8IsAnsweredWithAnError) {
  // The byte 0xFF cannot occur in UTF-8, while a Linux file name may hold it. The file is
  // therefore picked through the chooser, and only its folder is given in the options.
  const std::string odd = (root_.path() / "ventas" / "caja-\xff.csv").string();
  pelmo::testing::writeFile(odd, "x");
  GtkFileChooser* chooser = open("open", "{ defaultPath: " + quoted(root_.path() / "ventas") + " }");
  ASSERT_NE(chooser, nullptr);
  ASSERT_TRUE(host().waitUntil([&] {
    gtk_file_chooser_select_filename(chooser, odd.c_str());
    gchar* selected = gtk_file_chooser_get_filename(chooser);
    const bool done = selected != nullptr && odd == selected;
    g_free(selected);
    return done;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // The promise is expected to reject here, so the script catches the error and returns it as a
  // value.
  auto answer = host().evaluate("try { await window.pending; return 'resolved'; } catch (e) { return e; }");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // Only the beginning is compared; what follows it is left open.
  EXPECT_EQ(answer->get<std::string>().rfind("the chosen path is not valid UTF-8: ", 0), 0u) << answer->dump();
}

// Covers the save dialog from start to answer: folder and pre-filled name, the list of filters,
// and the extension added to a bare name on accepting.
TEST_F(FileDialogs, SaveStartsInTheFolderWithTheNameAndAddsTheFiltersExtension) {
  GtkFileChooser* chooser =
      open("save", "{ defaultPath: " + quoted(root_.path() / "caja" / "cierre") +
                       ", filters: [{ name: 'Planilla', extensions: ['csv'] }, { name: 'Texto', extensions: ['txt', 'text'] }] }");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_EQ(folderOf(chooser), (root_.path() / "caja").string());
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "cierre") << "a missing file in an existing folder is pre-filled";
  g_free(name);
  // The union first, then one named filter per entry, matching any letter case.
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  std::vector<std::string> names;
  for (GSList* item = filters; item != nullptr; item = item->next) names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
  // Fatal, because the next step takes the third filter by position.
  ASSERT_EQ(names, (std::vector<std::string>{"Planilla, Texto", "Planilla", "Texto"}));
  GtkFileFilter* texts = GTK_FILE_FILTER(g_slist_nth_data(filters, 2));
  // Only the list is freed. The filters belong to the chooser, so the one taken above stays usable
  // while the dialog is open.
  g_slist_free(filters);
  GtkFileFilterInfo info{};
  // Tells GTK which field of the record is filled in; the filter is asked about a display name
  // alone, with no file on disk.
  info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
  info.display_name = "NOTAS.TXT";
  EXPECT_TRUE(gtk_file_filter_filter(texts, &info));
  info.display_name = "notas.csv";
  EXPECT_FALSE(gtk_file_filter_filter(texts, &info));
  // With the filter Texto chosen, the bare name cierre becomes cierre.txt: the first of its two
  // extensions, and not csv from the filter listed before it.
  gtk_file_chooser_set_filter(chooser, texts);
  gtk_file_chooser_set_current_name(chooser, "cierre");
  EXPECT_EQ(accept(chooser), (root_.path() / "caja" / "cierre.txt").string());

  // An empty folder: GTK itself would fill the name of a file it places its cursor on.
  chooser = open("save", "{ defaultPath: " + quoted(root_.path() / "caja") + " }");
  ASSERT_NE(chooser, nullptr);
  EXPECT_EQ(folderOf(chooser), (root_.path() / "caja").string());
  gchar* none = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(none, "") << "a folder pre-fills no name";
  g_free(none);
  // Closing the box by its frame answers null, the same as Cancel does for the open dialog.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
  EXPECT_EQ(shared_->pending().value(), nullptr);
}

// The first visible dialog transient for `parent`, or null.
GtkWidget* dialogOver(GtkWindow* parent) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
        gtk_window_get_transient_for(GTK_WINDOW(item->data)) == parent) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

// Presses `button` ("Cancel" or "Replace") of the question over `chooser` once it comes, and
// gives its primary text (empty when none came).
std::string answerQuestion(TestHost& host, GtkWindow* chooser, const std::string& button) {
  GtkWidget* question = nullptr;
  if (!host.waitUntil([&] { return (question = dialogOver(chooser)) != nullptr; })) return "";
  const std::string asked = messageHeading(question);
  for (GtkButton* candidate : actionButtons(question)) {
    std::string label = gtk_button_get_label(candidate);
    std::erase(label, '_');
    if (label == button) {
      gtk_button_clicked(candidate);  // the question goes, and its buttons with it
      return asked;
    }
  }
  ADD_FAILURE() << "the question has no button " << button;
  return asked;
}

// Asked of the name the save answers with, whichever way it came: as typed, with the filter's
// extension, or changed between the press of Save and the answer (GTK's completion fills in the
// rest of a name typed before the chooser had read the folder, on a loaded machine).
TEST_F(FileDialogs, SaveAsksBeforeReplacingAFileAsTypedOrWithTheFiltersExtension) {
  const fs::path existing = root_.path() / "caja" / "cierre.txt";
  pelmo::testing::writeFile(existing, "venta");
  const std::string options = "{ defaultPath: " + quoted(root_.path() / "caja" / "cierre") +
                              ", filters: [{ name: 'Texto', extensions: ['txt'] }] }";
  auto stillOpen = [&] {
    return host().evaluate("return await Promise.race([window.pending.then(() => 'answered'),"
                           " new Promise((resolve) => setTimeout(() => resolve('open'), 200))]);")
        .value();
  };
  struct Case {
    const char* how;
    const char* typed;
    const char* changedTo;  // the name a moment after Save was pressed, or null
  };
  const Case cases[] = {
      {"as typed", "cierre.txt", nullptr},
      {"with the filter's extension", "cierre", nullptr},
      {"completed after Save was pressed", "cierre", "cierre.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    GtkFileChooser* chooser = open("save", options);
    ASSERT_NE(chooser, nullptr);
    ASSERT_EQ(folderOf(chooser), existing.parent_path().string());
    // Cancelling the question leaves the chooser open; replacing answers the file's path.
    for (const char* button : {"Cancel", "Replace"}) {
      gtk_file_chooser_set_current_name(chooser, c.typed);
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
      if (c.changedTo != nullptr) gtk_file_chooser_set_current_name(chooser, c.changedTo);
      const std::string asked = answerQuestion(host(), GTK_WINDOW(chooser), button);
      EXPECT_NE(asked.find("cierre.txt"), std::string::npos) << button << ": " << asked;
      if (std::string(button) == "Cancel") {
        EXPECT_EQ(stillOpen(), "open");
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(chooser)));
      }
    }
    EXPECT_EQ(shared_->pending().value(), existing.string());
    ASSERT_TRUE(waitForNoDialog(host(), window()));
  }

  // The question cancelled, then the chooser: the save answers null. (Save is pressed once the
  // chooser shows its folder, as a person sees it: before that GTK drops the press.)
  GtkFileChooser* chooser = open("save", options);
  ASSERT_NE(chooser, nullptr);
  ASSERT_EQ(folderOf(chooser), existing.parent_path().string());
  gtk_file_chooser_set_current_name(chooser, "cierre.txt");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  EXPECT_NE(answerQuestion(host(), GTK_WINDOW(chooser), "Cancel").find("cierre.txt"), std::string::npos);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  EXPECT_EQ(shared_->pending().value(), nullptr);
  ASSERT_TRUE(waitForNoDialog(host(), window()));
}

// A host of its own each time: the window closes, or the program exits, with boxes open;
// each box answers as closed and the exit is not held up. (While a box is open its modal grab
// keeps the person from closing the window; the program's own paths still can.)
class DialogsAtExit : public ::testing::TestWithParam<bool> {};

TEST_P(DialogsAtExit, EachOpenBoxIsAnsweredAndExitIsNotHeldUp) {
  const bool closeTheWindow = GetParam();
  ServicesHost services;
  TestHost& host = services.host();
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  // The first box is raised by the page, so its answer has nowhere to be read once the page is
  // gone; it is here to be open at exit.
  services.start("window.pending = window.__PELMO__.invoke('plugin:dialog|message', { message: 'abierto' });");
  ASSERT_NE(waitForDialog(host, host.window()), nullptr);

  // Calls made directly, so their answers are seen after the page is gone.
  std::vector<pelmo::host::Reply> replies;
  for (const char* command : {"open", "message"}) {
    pelmo::host::Invocation call;
    call.identifier = std::string("plugin:dialog|") + command;
    call.command = command;
    call.payload = command == std::string("open") ? Json{{"options", Json::object()}} : Json{{"message", "m"}};
    call.webview = host.app().webview("main");
    call.app = &host.app();
    // The answers arrive later, while the host is shutting down, so they go into a vector that
    // outlives this loop.
    call.responder = pelmo::host::Responder([&](pelmo::host::Reply reply) { replies.push_back(std::move(reply)); });
    // True means the service took the command; the reply itself is still to come.
    ASSERT_TRUE(services.dialogService().handle(call));
  }
  ASSERT_TRUE(host.waitUntil([&] {
    int count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
      count += GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)) ? 1 : 0;
    }
    g_list_free(windows);
    // One box from the page and two from the direct calls. Leaving before all three are on screen
    // would not test the exit with open boxes.
    return count == 3;
  }));

  if (closeTheWindow) {
    // Destroying the main window takes the path of a closed window; the other branch asks the
    // program to end while the window is still there.
    gtk_widget_destroy(GTK_WIDGET(host.window()));
  } else {
    host.requestExit(0);
  }
  // The time limit is the real check: a box that still waited for a person would keep the host
  // running beyond five seconds.
  ASSERT_EQ(host.waitForExit(std::chrono::seconds(5)), 0);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].ok);
  // The replies come in the order the calls were made: null for the file dialog, then "Cancel" for
  // the message box, whose set has only OK.
  EXPECT_EQ(std::get<Json>(replies[0].body), nullptr);
  EXPECT_EQ(std::get<Json>(replies[1].body), "Cancel");
}

// Runs the test for false, the program's exit, and for true, the closed window.
INSTANTIATE_TEST_SUITE_P(WindowOrProgram, DialogsAtExit, ::testing::Bool());

}  // namespace
}  // namespace pelmo::services_test
