// The program as built for the shop-settings tests (its own build settings: the settings folder
// in the build tree, the web application on loopback), started by the real start-up path with
// one addition: each time the window "main" finishes loading a page it writes, on standard
// error, one line "PROBE {json}" with the page's address, the notices the window shows (id to
// text) and whether the window is decorated and till mode on, so the test can see what the
// person at the till sees.

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <pelmo/host/app.h>
#include <pelmo/program/run.h>

namespace {

// Widgets below `widget`, depth first.
void collect(GtkWidget* widget, GType type, std::vector<GtkWidget*>& found) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) found.push_back(widget);
  if (!GTK_IS_CONTAINER(widget)) return;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* item = children; item != nullptr; item = item->next) collect(GTK_WIDGET(item->data), type, found);
  g_list_free(children);
}

nlohmann::json notices(GtkWidget* window) {
  nlohmann::json shown = nlohmann::json::object();
  std::vector<GtkWidget*> bars;
  collect(window, GTK_TYPE_INFO_BAR, bars);
  for (GtkWidget* bar : bars) {
    const auto* id = static_cast<const std::string*>(g_object_get_data(G_OBJECT(bar), "pelmo-notice-id"));
    std::vector<GtkWidget*> labels;
    collect(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar)), GTK_TYPE_LABEL, labels);
    if (id != nullptr && !labels.empty()) shown[*id] = gtk_label_get_text(GTK_LABEL(labels.front()));
  }
  return shown;
}

struct Probe {
  pelmo::host::App* app;
  GtkWidget* window;
};

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const auto* probe = static_cast<const Probe*>(data);
  const nlohmann::json line = {{"uri", webkit_web_view_get_uri(view)},
                               {"notices", notices(probe->window)},
                               {"decorated", gtk_window_get_decorated(GTK_WINDOW(probe->window)) != FALSE},
                               {"till", probe->app->settings().till.enabled}};
  std::fprintf(stderr, "PROBE %s\n", line.dump().c_str());
  std::fflush(stderr);
}

void watch(pelmo::host::App& app) {
  auto window = app.window("main");
  auto* native = window ? static_cast<GtkWidget*>(window->platformWindow()) : nullptr;
  if (native == nullptr) return;
  std::vector<GtkWidget*> views;
  collect(native, WEBKIT_TYPE_WEB_VIEW, views);
  if (views.empty()) return;
  auto* probe = new Probe{&app, native};  // for the whole run
  g_signal_connect(views.front(), "load-changed", G_CALLBACK(onLoadChanged), probe);
}

}  // namespace

int main() {
  auto parts = pelmo::program::defaultRunParts();
  parts.options.identifier = "com.pelmo.app.settings.p" + std::to_string(getpid());
  parts.options.ephemeralData = true;
  parts.options.ready = watch;
  pelmo::program::run(std::move(parts));
}
