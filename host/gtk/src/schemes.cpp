// The web context's two schemes: the private content scheme serving the packaged assets, and
// the bridge's "ipc" request transport; plus the web view's message channel.

#include <algorithm>
#include <cstring>
#include <memory>

#include <libsoup/soup.h>

#include <pelmo/entropy/entropy.h>
#include <pelmo/host/content_scheme.h>

#include "host_state.h"

#include <pelmo/bridge/bridge.h>

namespace pelmo::host::gtk {
namespace {

constexpr const char* kIpcScheme = "ipc";
constexpr const char* kMessageHandlerName = "pelmoIpc";
// Bodies are read in slices, at most a few to a turn of the main loop (reading 1 MiB holds it
// well under a millisecond), so other work runs between the turns of a large body.
constexpr gsize kBodySlice = 256 * 1024;
constexpr gsize kBodyBytesPerTurn = 4 * kBodySlice;
constexpr std::size_t kMaxBodySize = 256u * 1024u * 1024u;

void finishRequest(WebKitURISchemeRequest* request, int status,
                   const std::vector<std::pair<std::string, std::string>>& headers, std::vector<std::uint8_t> body) {
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); },
                                             owned);
  const auto length = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soupHeaders = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // The content type set on the response alone stays invisible to page script.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    soup_message_headers_append(soupHeaders, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, soupHeaders);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void onContentRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  auto handle = HostWebView::of(webkit_uri_scheme_request_get_web_view(request));
  const std::string startUrl = handle ? handle->startUrl() : std::string(kContentRoot);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ContentResponse response = handleContentRequest(ContentRequest{uri != nullptr ? uri : ""}, *state->context.assets,
                                                  state->settings().security, startUrl, entropy::systemSource(),
                                                  state->settings().webAppOrigin);
  finishRequest(request, response.status, response.headers, std::move(response.body));
}

// --- "ipc" ---------------------------------------------------------------------------------

std::string lowerMediaType(std::string_view contentType) {
  std::string_view type = contentType.substr(0, contentType.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lower(type);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return g_ascii_tolower(c); });
  return lower;
}

bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// Reading the body of a request whose body is a Blob aborts the UI process inside WebKit, and
// any frame of any page can send one. Only the bridge's own transport knows this run's invoke
// key, and it sends JSON text or raw bytes; every other request is handed on without its body
// (the bridge refuses it on its headers anyway).
bool mayReadBody(const IpcRequest& request, std::string_view invokeKey) {
  if (request.method != "POST") return false;
  const std::string* contentType = findHeader(request.headers, "Content-Type");
  if (contentType == nullptr) return false;
  const std::string type = lowerMediaType(*contentType);
  if (type != "application/json" && type != "application/octet-stream") return false;
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [&](const auto& header) { return sameKey(header.second, invokeKey); });
}

// One "ipc" request between arrival and its answer. The reply may come from any thread; the
// request is finished on the main loop. A request that is let go without an answer (a wrong
// invoke key the bridge no longer keeps) is finished with an empty error answer: the engine
// holds an unfinished request, with its body and its page-side loader, until its page is
// closed. An answer, not a failed load, so the page's transport does not send it again.
struct PendingIpc {
  std::shared_ptr<MainLoopGate> gate;
  WebKitURISchemeRequest* request;
  std::atomic<bool> answered{false};

  PendingIpc(std::shared_ptr<MainLoopGate> loop, WebKitURISchemeRequest* req)
      : gate(std::move(loop)), request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  ~PendingIpc() {
    if (answered.load()) {
      unrefOnMainThread(request);
      return;
    }
    if (onMainThread()) {
      finishUnanswered(request);
    } else {
      g_idle_add_full(G_PRIORITY_DEFAULT, finishUnansweredLater, request, nullptr);
    }
  }

  static void finishUnanswered(WebKitURISchemeRequest* request) {
    finishRequest(request, 500, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}}, {});
    g_object_unref(request);
  }
  static gboolean finishUnansweredLater(gpointer request) {
    finishUnanswered(static_cast<WebKitURISchemeRequest*>(request));
    return G_SOURCE_REMOVE;
  }
};

void answer(const std::shared_ptr<PendingIpc>& pending, IpcResponse response) {
  if (pending->answered.exchange(true)) return;
  auto finish = [pending, response = std::move(response)]() mutable {
    finishRequest(pending->request, response.status, response.headers, std::move(response.body));
  };
  if (onMainThread()) {
    finish();
  } else {
    pending->gate->post(std::move(finish));
  }
}

IpcResponse textResponse(int status, std::string text) {
  IpcResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}};
  response.body.assign(text.begin(), text.end());
  return response;
}

void dispatchIpc(GtkHost::State& state, std::shared_ptr<HostWebView> webview, IpcRequest request,
                 std::shared_ptr<PendingIpc> pending) {
  if (!state.bridge) {
    answer(pending, textResponse(500, "the page bridge is not available"));
    return;
  }
  state.bridge->handleIpcRequest(std::move(webview), std::move(request),
                                 [pending](IpcResponse response) { answer(pending, std::move(response)); });
}

struct BodyRead {
  GtkHost::State* state;
  std::shared_ptr<MainLoopGate> gate;
  std::weak_ptr<HostWebView> webview;
  IpcRequest request;
  std::shared_ptr<PendingIpc> pending;
  GInputStream* stream;
  ~BodyRead() { g_object_unref(stream); }
};

// Reads up to one turn's share of the body; dispatches at the end of the body.
gboolean readBodyTurn(gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  if (!read->gate->isOpen()) return G_SOURCE_REMOVE;
  // One slice buffer for every read (they all run on the main thread): growing the body by a
  // zero-filled slice per read costs a fresh mapping and its page faults on every call.
  static const std::unique_ptr<std::uint8_t[]> slice = std::make_unique_for_overwrite<std::uint8_t[]>(kBodySlice);
  gsize readThisTurn = 0;
  // "<=": a body of exactly a turn's share ends in this turn, not in the next.
  while (readThisTurn <= kBodyBytesPerTurn) {
    GError* error = nullptr;
    gssize got = g_input_stream_read(read->stream, slice.get(), kBodySlice, nullptr, &error);
    if (got < 0) {
      std::string message = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      answer(read->pending, textResponse(500, "failed to read the request body: " + message));
      return G_SOURCE_REMOVE;
    }
    if (got == 0) {
      // The end of the body is known only from a read that returns nothing; waiting a turn for
      // it would add a turn of the loop to every call.
      dispatchIpc(*read->state, read->webview.lock(), std::move(read->request), read->pending);
      return G_SOURCE_REMOVE;
    }
    read->request.body.insert(read->request.body.end(), slice.get(), slice.get() + got);
    if (read->request.body.size() > kMaxBodySize) {
      answer(read->pending, textResponse(413, "request body too large"));
      return G_SOURCE_REMOVE;
    }
    readThisTurn += static_cast<gsize>(got);
  }
  return G_SOURCE_CONTINUE;
}

void onIpcRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  auto webview = HostWebView::of(webkit_uri_scheme_request_get_web_view(request));
  auto pending = std::make_shared<PendingIpc>(state->gate, request);

  IpcRequest ipc;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  ipc.method = method != nullptr ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  ipc.uri = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
          static_cast<Headers*>(list)->emplace_back(name, value);
        },
        &ipc.headers);
  }

  if (!mayReadBody(ipc, state->builder.invokeKey())) {
    dispatchIpc(*state, std::move(webview), std::move(ipc), std::move(pending));
    return;
  }
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) {
    dispatchIpc(*state, std::move(webview), std::move(ipc), std::move(pending));
    return;
  }
  auto* read = new BodyRead{state, state->gate, webview, std::move(ipc), std::move(pending), stream};
  // The first turn's share is read at once: most bodies fit in it, and then the call is
  // dispatched without waiting for a turn of the loop.
  if (readBodyTurn(read) == G_SOURCE_REMOVE) {
    delete read;
    return;
  }
  g_idle_add_full(G_PRIORITY_DEFAULT, readBodyTurn, read, [](gpointer data) { delete static_cast<BodyRead*>(data); });
}

// --- message channel -------------------------------------------------------------------------

// The reply of one channel message, answered at most once on the main loop. A reply never
// answered is released there, and WebKit then answers the posting script with undefined.
struct PendingChannelReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // the UI process's context the message's value lives in
  bool answered = false;

  PendingChannelReply(WebKitScriptMessageReply* message, JSCContext* valueContext)
      : reply(webkit_script_message_reply_ref(message)), context(JSC_CONTEXT(g_object_ref(valueContext))) {}
  ~PendingChannelReply() {
    unrefOnMainThread(context);
    if (onMainThread()) {
      webkit_script_message_reply_unref(reply);
    } else {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) {
            webkit_script_message_reply_unref(static_cast<WebKitScriptMessageReply*>(data));
            return G_SOURCE_REMOVE;
          },
          reply, nullptr);
    }
  }
  PendingChannelReply(const PendingChannelReply&) = delete;
  PendingChannelReply& operator=(const PendingChannelReply&) = delete;

  void answer(std::string text) {
    if (answered) return;
    answered = true;
    // The value wraps the text without a copy; WebKit copies it once into the reply message.
    auto* owned = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

std::string messageText(JSCValue* value) {
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  return message;
}

gboolean onScriptMessage(WebKitUserContentManager* manager, JSCValue* value, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  if (!state->bridge) return TRUE;
  std::shared_ptr<HostWebView> webview = HostWebView::of(manager);
  auto pending = std::make_shared<PendingChannelReply>(reply, jsc_value_get_context(value));
  ChannelReply answer = [pending](std::string text) { pending->answer(std::move(text)); };
  state->bridge->handleChannelMessage(std::move(webview), messageText(value), std::move(answer));
  return TRUE;
}

}  // namespace

void registerSchemes(GtkHost::State& state) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.webContext);
  const std::string content(kContentScheme);
  webkit_web_context_register_uri_scheme(state.webContext, content.c_str(), onContentRequest, &state, nullptr);
  // Secure, so its pages are a secure context; local, so remote pages can neither load nor frame it.
  webkit_security_manager_register_uri_scheme_as_secure(security, content.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, content.c_str());

  webkit_web_context_register_uri_scheme(state.webContext, kIpcScheme, onIpcRequest, &state, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kIpcScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kIpcScheme);
}

void connectMessageChannel(GtkHost::State& state, WebKitUserContentManager* manager) {
  // With a reply: the page's postMessage returns a promise of what the bridge answers.
  g_signal_connect(manager, "script-message-with-reply-received::pelmoIpc", G_CALLBACK(onScriptMessage), &state);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandlerName, nullptr);
}

static_assert(std::string_view(kIpcScheme) == bridge::kIpcScheme);
static_assert(std::string_view(kMessageHandlerName) == bridge::kMessageHandlerName);

}  // namespace pelmo::host::gtk
