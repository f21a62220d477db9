#include "floor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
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
  // The payloads served, of any size up to kMaxPayload: bytes, and JSON texts made once per size.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(Floor::kMaxPayload, 7);
  std::map<std::size_t, std::string> json;
  bool freshScripts = false;
  unsigned scriptSerial = 0;

  // Starts an evaluated message with a comment of its own when scripts are to be fresh: the
  // engine keeps compiled code by the script's text, which a repeated text finds ready.
  void markFresh(std::string& script) {
    if (freshScripts) script.append("/*").append(std::to_string(++scriptSerial)).append("*/");
  }

  // The JSON text of a string, `size` characters with its quotes (at least 2).
  std::string_view jsonOf(std::size_t size) {
    size = std::max<std::size_t>(size, 2);
    auto [at, made] = json.try_emplace(size);
    if (made) at->second = "\"" + std::string(size - 2, 'x') + "\"";
    return at->second;
  }
  std::string base64Of(std::size_t size) const {
    gchar* text = g_base64_encode(bytes.data(), size);
    std::string out = text;
    g_free(text);
    return out;
  }
};

namespace {

const char* kPage = "<!doctype html><html><body>floor</body></html>";

std::size_t sizeIn(const char* text) { return std::min<std::size_t>(std::strtoul(text, nullptr, 10), Floor::kMaxPayload); }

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

void finishStatic(WebKitURISchemeRequest* request, const void* data, std::size_t size, const char* contentType) {
  GBytes* bytes = g_bytes_new_static(data, size);
  finish(request, bytes, contentType);
  g_bytes_unref(bytes);
}

// /index.html, /data (1 MiB), /bytes/N and /json/N (N bytes, or N characters of JSON text); any
// other path is a call: what a command would need is read (headers and the whole body), and it
// is answered null.
void onRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<Floor::State*>(data);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path == "/index.html") return finishStatic(request, kPage, std::strlen(kPage), "text/html");
  if (path == "/data") return finishStatic(request, state->mib.data(), state->mib.size(), "application/octet-stream");
  if (path.starts_with("/bytes/")) {
    return finishStatic(request, state->bytes.data(), sizeIn(path.data() + 7), "application/octet-stream");
  }
  if (path.starts_with("/json/")) {
    std::string_view json = state->jsonOf(sizeIn(path.data() + 6));
    return finishStatic(request, json.data(), json.size(), "application/json");
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  volatile const char* key = headers ? soup_message_headers_get_one(headers, "X-Key") : nullptr;
  (void)key;
  std::vector<std::uint8_t> body;
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    static std::uint8_t buffer[256 * 1024];
    gssize got;
    while ((got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      body.insert(body.end(), buffer, buffer + got);
    }
    g_object_unref(stream);
  }
  finishStatic(request, "null", 4, "application/json");
}

void evaluate(Floor::State* state, const std::string& script) {
  webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

// "P<way><kind><count>:<size>": `count` messages of `size` to the page's __floorGot(index,
// message), each fetched from this scheme (way 'f') or evaluated in the page (way 'e'), JSON
// text (kind 'j') or bytes (kind 'b', evaluated as base64 that the engine decodes).
void push(Floor::State* state, const std::string& message) {
  const bool fetched = message[1] == 'f';
  const bool json = message[2] == 'j';
  const int count = std::atoi(message.c_str() + 3);
  const std::size_t size = sizeIn(message.c_str() + message.find(':') + 1);
  for (int i = 0; i < count; ++i) {
    const std::string index = std::to_string(i);
    std::string script;
    if (fetched) {
      script = "fetch('floor://localhost/" + std::string(json ? "json/" : "bytes/") + std::to_string(size) +
               "').then((r) => r." + (json ? "json" : "arrayBuffer") + "()).then((m) => window.__floorGot(" + index +
               ", m));";
    } else if (json) {
      state->markFresh(script);
      script.append("window.__floorGot(").append(index).append(",").append(state->jsonOf(size)).append(");");
    } else {
      state->markFresh(script);
      script.append("window.__floorGot(").append(index).append(",Uint8Array.fromBase64(\"");
      script.append(state->base64Of(size)).append("\").buffer);");
    }
    evaluate(state, script);
  }
}

void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* state = static_cast<Floor::State*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (message.starts_with("P")) return push(state, message);
  // {"id":N} → the page's callback N with null; {"push":K} → K fetches of /data.
  if (message.rfind("{\"push\":", 0) == 0) {
    int count = std::atoi(message.c_str() + 8);
    for (int i = 0; i < count; ++i) {
      evaluate(state, "fetch('floor://localhost/data').then((r) => r.arrayBuffer()).then((b) => window.__floorGot(" +
                          std::to_string(i) + ", b));");
    }
    return;
  }
  auto at = message.find("\"id\":");
  evaluate(state,
           "window.__floorCallback(" + message.substr(at + 5, message.find_first_of(",}", at) - at - 5) + ", null);");
}

void reply(JSCValue* message, WebKitScriptMessageReply* reply, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  JSCValue* value = jsc_value_new_string_from_bytes(jsc_value_get_context(message), bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The message channel with a reply, the engine's own answer to a posted message:
// "j<JSON text>" and "b<base64>" are calls that carry a payload (the bytes are decoded, as a
// program needs them), answered null; "J<size>" and "B<size>" are answered with JSON text of
// `size` characters or the base64 text of `size` bytes; anything else is answered null.
gboolean onReplyMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message, gpointer data) {
  auto* state = static_cast<Floor::State*>(data);
  gchar* text = jsc_value_to_string(value);
  std::string received = text ? text : "";
  g_free(text);
  std::string answer = "null";
  if (received.starts_with("b")) {
    gsize length = 0;
    g_free(g_base64_decode(received.c_str() + 1, &length));
  } else if (received.starts_with("J")) {
    answer = std::string(state->jsonOf(sizeIn(received.c_str() + 1)));
  } else if (received.starts_with("B")) {
    answer = state->base64Of(sizeIn(received.c_str() + 1));
  }
  reply(value, message, std::move(answer));
  return TRUE;
}

// The same round trip answered the way the bridge answers: the reply is the bridge's text for
// an ok null, which the page hands to the bridge's runCallback, so a page side that posts the
// bridge's messages can be timed with no bridge logic behind it.
gboolean onBridgeShapedMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message, gpointer) {
  reply(value, message, "1null");
  return TRUE;
}

void registerHandlers(Floor::State* state, WebKitWebContext* context, WebKitUserContentManager* manager) {
  // The page and the calls use two schemes, as the bridge's page and "ipc" do, so the calls
  // are cross-origin requests on both sides.
  webkit_web_context_register_uri_scheme(context, "floor", onRequest, state, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
  webkit_user_content_manager_register_script_message_handler(manager, "floor");
  g_signal_connect(manager, "script-message-received::floor", G_CALLBACK(onMessage), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floorReply", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::floorReply", G_CALLBACK(onReplyMessage), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floorBridgeShaped", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::floorBridgeShaped", G_CALLBACK(onBridgeShapedMessage),
                   state);
}

}  // namespace

void Floor::setFreshScripts(bool fresh) { state_->freshScripts = fresh; }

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
