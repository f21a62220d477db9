#include "floor.h"

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace pelmo::bench {

struct Floor::State {
  bool owned = true;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  bool loaded = false;
  std::vector<std::uint8_t> mib = std::vector<std::uint8_t>(1 << 20, 7);
};

namespace {

const char* kPage = "<!doctype html><html><body>floor</body></html>";

void finish(WebKitURISchemeRequest* request, GBytes* bytes, const char* contentType) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_content_type(response, contentType);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Access-Control-Expose-Headers", "X-Status");
  soup_message_headers_append(headers, "X-Status", "ok");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<Floor::State*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (std::strcmp(path, "/index.html") == 0) {
    GBytes* page = g_bytes_new_static(kPage, std::strlen(kPage));
    finish(request, page, "text/html");
    g_bytes_unref(page);
    return;
  }
  if (std::strcmp(path, "/data") == 0) {
    GBytes* data = g_bytes_new_static(state->mib.data(), state->mib.size());
    finish(request, data, "application/octet-stream");
    g_bytes_unref(data);
    return;
  }
  // A call: read what a command would need (headers and the whole body), answer null.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  volatile const char* key = headers ? soup_message_headers_get_one(headers, "X-Key") : nullptr;
  (void)key;
  std::vector<std::uint8_t> body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    std::uint8_t buffer[64 * 1024];
    gssize got;
    while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      body.insert(body.end(), buffer, buffer + got);
    }
    g_object_unref(stream);
  }
  GBytes* reply = g_bytes_new_static("null", 4);
  finish(request, reply, "application/json");
  g_bytes_unref(reply);
}

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<Floor::State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  // {"id":N} → the page's callback N with null; {"push":K} → K fetches of /data.
  std::string script;
  if (message.rfind("{\"push\":", 0) == 0) {
    int count = std::atoi(message.c_str() + 8);
    for (int i = 0; i < count; ++i) {
      script = "fetch('floor://localhost/data').then((r) => r.arrayBuffer()).then((b) => window.__floorGot(" +
               std::to_string(i) + ", b));";
      webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    return;
  }
  auto at = message.find("\"id\":");
  script = "window.__floorCallback(" + message.substr(at + 5, message.find_first_of(",}", at) - at - 5) + ", null);";
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The same round trip answered the way the bridge answers: the callback id is read from the
// bridge's message text and the reply is a call of the bridge's runCallback, so a page side
// that posts the bridge's messages can be timed with no bridge logic behind it.
void onBridgeShapedMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<Floor::State*>(data);
  gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string message = text ? text : "";
  g_free(text);
  constexpr std::string_view field = "\"callback\":";
  auto at = message.find(field);
  if (at == std::string::npos) return;
  at += field.size();
  std::string script =
      "window.__PELMO__.runCallback(" + message.substr(at, message.find_first_of(",}", at) - at) + ",null);";
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

void registerHandlers(Floor::State* state, WebKitWebContext* context, WebKitUserContentManager* manager) {
  // The page and the calls use two schemes, as the bridge's page and "ipc" do, so the calls
  // are cross-origin requests on both sides.
  webkit_web_context_register_uri_scheme(context, "floor", onRequest, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  webkit_user_content_manager_register_script_message_handler(manager, "floor");
  g_signal_connect(manager, "script-message-received::floor", G_CALLBACK(onMessage), state);
  webkit_user_content_manager_register_script_message_handler(manager, "floorBridgeShaped");
  g_signal_connect(manager, "script-message-received::floorBridgeShaped", G_CALLBACK(onBridgeShapedMessage), state);
}

}  // namespace

Floor::Floor() : state_(new State) {
  state_->context = webkit_web_context_new_ephemeral();
  // The web-process sandbox as the program has it: it filters every system call of the web
  // process, so a floor without it would be faster for reasons that have nothing to do with
  // the bridge.
  webkit_web_context_set_sandbox_enabled(state_->context, TRUE);
  webkit_web_context_register_uri_scheme(state_->context, "floorpage", onRequest, state_, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(state_->context),
                                                        "floorpage");
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  registerHandlers(state_, state_->context, manager);
  state_->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->context,
                                              "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  state_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(state_->window), 800, 600);
  gtk_container_add(GTK_CONTAINER(state_->window), GTK_WIDGET(state_->view));
  gtk_widget_show_all(state_->window);
  g_signal_connect(state_->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<State*>(data)->loaded = true;
                   }),
                   state_);
}

Floor::Floor(void* webContext, void* webView) : state_(new State) {
  state_->owned = false;
  state_->context = WEBKIT_WEB_CONTEXT(webContext);
  state_->view = WEBKIT_WEB_VIEW(webView);
  registerHandlers(state_, state_->context, webkit_web_view_get_user_content_manager(state_->view));
  state_->loaded = true;
}

Floor::~Floor() {
  if (state_->owned) {
    gtk_widget_destroy(state_->window);
    g_object_unref(state_->context);
  }
  delete state_;
}

void* Floor::webView() const { return state_->view; }

bool Floor::load() {
  webkit_web_view_load_uri(state_->view, "floorpage://localhost/index.html");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!state_->loaded && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  return state_->loaded;
}

nlohmann::json Floor::run(const std::string& body, std::chrono::seconds timeout) {
  struct Outcome {
    bool done = false;
    std::optional<std::string> json;
    std::string error;
  } outcome;
  std::string function = "return JSON.stringify(await (async () => {" + body + "})());";
  webkit_web_view_call_async_javascript_function(
      state_->view, function.c_str(), static_cast<gssize>(function.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          out->json = text ? text : "null";
          g_free(text);
          g_object_unref(value);
        } else {
          out->error = error ? error->message : "failed";
          g_clear_error(&error);
        }
        out->done = true;
      },
      &outcome);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!outcome.done && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
  if (!outcome.json) return nlohmann::json{{"error", outcome.done ? outcome.error : "timeout"}};
  return nlohmann::json::parse(*outcome.json);
}

}  // namespace pelmo::bench
