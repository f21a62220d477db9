#include "gui_support.h"

#include <gtest/gtest.h>

#include <pelmo/deeplink/deep_link_service.h>
#include <pelmo/dialog/dialog_service.h>
#include <pelmo/notification/notification_service.h>
#include <pelmo/process_service/process_service.h>
#include <pelmo/shell/shell_service.h>
#include <pelmo/testing/test_assets.h>

namespace pelmo::services_test {
namespace {

// A local page that listens for the deep-link event and records what arrives.
constexpr const char* kLocalPage = R"(<!doctype html><html><head><meta charset="utf-8"><title>local</title>
<script>
window.initialPermission = window.Notification.permission;
window.deepLinks = [];
window.listening = window.__PELMO__.invoke('plugin:event|listen', {
  event: 'deep-link://new-url', target: { kind: 'Any' },
  handler: window.__PELMO__.transformCallback((event) => window.deepLinks.push(event.payload)) });
window.clicks = [];
window.addEventListener('click', (event) => {
  window.clicks.push({ id: event.target.id, prevented: event.defaultPrevented });
  event.preventDefault();
});
</script></head><body>
<a id="blank" href="https://pelmo.app/ventas" target="_blank"><span id="inner">ventas</span></a>
<a id="self" href="https://pelmo.app/caja">caja</a>
<a id="upper" href="https://pelmo.app/upper" target="_BLANK">upper</a>
<a id="ftp" href="ftp://pelmo.app/x" target="_blank">ftp</a>
<a id="mail" href="mailto:caja@pelmo.app" target="_blank">mail</a>
<a id="mailbad" href="mailto:?subject=x" target="_blank">mail</a>
<p id="outside">fuera</p>
</body></html>)";

// Unlike the local page it does not subscribe to deep links. Its click listener notes whether an
// earlier handler had already prevented the default, then prevents it itself, so a link nobody
// took over does not navigate away. The second link is relative and resolves against the loopback
// server.
constexpr const char* kRemotePage = R"(<!doctype html><html><head><meta charset="utf-8"><title>remote</title>
<script>
window.initialPermission = window.Notification.permission;
window.clicks = [];
window.addEventListener('click', (event) => {
  window.clicks.push({ id: event.target.id, prevented: event.defaultPrevented });
  event.preventDefault();
});
</script></head><body><a id="blank" href="https://pelmo.app/ventas" target="_blank">ventas</a>
<a id="relative" href="/otra" target="_blank">otra</a></body></html>)";

// The type test comes first because the GTK_WINDOW cast is valid only for a window. A hidden
// dialog does not count.
bool isDialogOf(GtkWidget* widget, GtkWindow* parent) {
  return GTK_IS_DIALOG(widget) && gtk_widget_get_visible(widget) &&
         gtk_window_get_transient_for(GTK_WINDOW(widget)) == parent;
}

// Walks the tree depth first, which keeps the buttons in child order. It stops at a button,
// although a GTK button is itself a container, because its contents are only its label or image.
void collectButtons(GtkWidget* widget, std::vector<GtkButton*>& buttons) {
  if (GTK_IS_BUTTON(widget)) {
    buttons.push_back(GTK_BUTTON(widget));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr; item = item->next) collectButtons(GTK_WIDGET(item->data), buttons);
    // Frees the list alone; the children still belong to the container.
    g_list_free(children);
  }
}

}  // namespace

ServicesHost::ServicesHost(std::shared_ptr<const config::AccessPolicy> policy) {
  opener_ = (stubs_.path() / "opener").string();
  const std::string log = pelmo::testing::shellQuote(stubs_.file("opened.log"));
  pelmo::testing::writeScript(opener_, "printf '%s\\n' \"$1\" >> " + log);
  target_.systemOpener = opener_;
  server_.route("/remote.html", testhttp::Response::text(200, kRemotePage, "text/html; charset=utf-8"));

  pelmo::testing::TestHostOptions options;
  options.assets = std::make_shared<pelmo::testing::TestAssets>();
  options.assets->addHtml("/index.html", kLocalPage);
  options.policy = std::move(policy);
  options.configure = [this](host::HostBuilder& builder) {
    shell::ShellServiceOptions shellOptions;
    shellOptions.target = &target_;
    builder.addService(std::make_unique<shell::ShellService>(std::move(shellOptions)));
    builder.addService(std::make_unique<notification::NotificationService>());
    builder.addService(std::make_unique<deeplink::DeepLinkService>());
    auto dialogService = std::make_unique<dialog::DialogService>();
    dialog_ = dialogService.get();
    builder.addService(std::move(dialogService));
    builder.addService(process_service::makeProcessService());
  };
  host_ = std::make_unique<TestHost>(std::move(options));
}

// Until the first link is opened there is no log file, which reads as an empty string. The log
// grows for the life of this object, so tests that share a host compare it with an earlier
// reading.
std::string ServicesHost::opened() const { return pelmo::testing::readFile(stubs_.path() / "opened.log").value_or(""); }

void ServicesHost::start(const std::string& body) {
  // Returning true instead of the promise lets evaluate finish while a dialog is still open.
  // Awaiting the promise here would wait for a button that the test can press only after this
  // call.
  auto started = host_->evaluate(body + "\nreturn true;");
  if (!started) ADD_FAILURE() << started.error();
}

Result<Json> ServicesHost::pending() { return host_->evaluate("return await window.pending;"); }

// The found widget is kept outside the polled condition, so a timeout simply leaves it null and
// the result of waitUntil is not needed. The widget is not referenced and may go away once the
// dialog is answered.
GtkWidget* waitForDialog(TestHost& host, GtkWindow* parent) {
  GtkWidget* found = nullptr;
  host.waitUntil([&] {
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
      if (isDialogOf(GTK_WIDGET(item->data), parent)) found = GTK_WIDGET(item->data);
    }
    g_list_free(windows);
    return found != nullptr;
  });
  return found;
}

bool waitForNoDialog(TestHost& host, GtkWindow* parent) {
  return host.waitUntil([&] {
    bool any = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) any = any || isDialogOf(GTK_WIDGET(item->data), parent);
    g_list_free(windows);
    return !any;
  });
}

void closeDialogs(GtkWindow* parent) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    // Visibility is not asked for here, so a hidden dialog of the parent is destroyed too.
    if (GTK_IS_DIALOG(item->data) && gtk_window_get_transient_for(GTK_WINDOW(item->data)) == parent) {
      gtk_widget_destroy(GTK_WIDGET(item->data));
    }
  }
  g_list_free(windows);
}

std::vector<GtkButton*> actionButtons(GtkWidget* dialog) {
  std::vector<GtkButton*> buttons;
  // GTK 3 has no other way to the buttons a dialog was given than its (deprecated) action area.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(dialog));
  G_GNUC_END_IGNORE_DEPRECATIONS
  collectButtons(area, buttons);
  return buttons;
}

// Compares the label exactly as set, underscores included, and clicks the first match, so the
// dialog takes its usual response path. False means no button had that label.
bool press(GtkWidget* dialog, const std::string& label) {
  for (GtkButton* button : actionButtons(dialog)) {
    const char* text = gtk_button_get_label(button);
    if (text != nullptr && label == text) {
      gtk_button_clicked(button);
      return true;
    }
  }
  return false;
}

GtkWidget* findNamed(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
    found = findNamed(GTK_WIDGET(item->data), name);
  }
  g_list_free(children);
  return found;
}

GtkTextView* messageBody(GtkWidget* dialog) {
  GtkWidget* body = findNamed(dialog, "pelmo-message-body");
  return body != nullptr && GTK_IS_TEXT_VIEW(body) ? GTK_TEXT_VIEW(body) : nullptr;
}

std::string messageText(GtkWidget* dialog) {
  GtkTextView* body = messageBody(dialog);
  if (body == nullptr) return "<no message body>";
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(body);
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

std::string messageHeading(GtkWidget* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string copy = text != nullptr ? text : "";
  g_free(text);
  return copy;
}

}  // namespace pelmo::services_test
