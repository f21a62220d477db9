#include <pelmo/testhttp/server.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libsoup/soup.h>

namespace pelmo::testhttp {
namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // The four-iterator std::equal answers false when the lengths differ, so a prefix does not
  // match. g_ascii_tolower ignores the locale.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return g_ascii_tolower(x) == g_ascii_tolower(y);
  });
}

}  // namespace

// Gives the first match when a header is repeated; nullopt keeps an absent header apart from an
// empty one.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Request::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : headers) {
    if (equalsIgnoringCase(key, name)) values.push_back(value);
  }
  return values;
}

Response Response::text(unsigned status, std::string body, std::string contentType) {
  Response response;
  response.status = status;
  response.body = std::move(body);
  response.headers.emplace_back("Content-Type", std::move(contentType));
  return response;
}

Response Response::redirect(unsigned status, std::string location) {
  Response response;
  response.status = status;
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

struct Server::State {
  // A response that is sent later or piece by piece. It lives until the message finishes or the
  // server stops, whichever comes first.
  struct Stream {
    // Leads the static signal and timer callbacks back to the State, since they are handed the
    // Stream alone.
    State* owner = nullptr;
    SoupServerMessage* message = nullptr;  // owned reference
    Response response;
    // Reaches the piece count once the whole body has been handed to libsoup.
    std::size_t nextPiece = 0;
    bool headersSet = false;
    // Non-null while a timer is pending, and then an owned reference.
    GSource* timer = nullptr;
    // Both ids are kept so that release() can disconnect the handlers before the Stream is
    // deleted.
    gulong wroteChunkHandler = 0;
    gulong finishedHandler = 0;
  };

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* server = nullptr;
  std::thread thread;
  // Holds the requested port until run() replaces it with the bound one. That happens before the
  // constructor returns, so later reads take no lock.
  std::uint16_t port = 0;
  std::optional<TlsFiles> tls;

  // Guards `routes` and `received`, which the server thread shares with the callers of Server's
  // methods.
  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::map<std::string, Handler> routes;
  std::vector<Request> received;

  std::set<Stream*> streams;  // server thread only

  static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
    static_cast<State*>(self)->handle(message, path);
  }

  void handle(SoupServerMessage* message, const char* path) {
    Request request = describe(message, path);
    Handler handler;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
      if (auto it = routes.find(request.path); it != routes.end()) handler = it->second;
    }
    arrived.notify_all();
    Response response;
    try {
      response = handler ? handler(request) : Response::text(404, "not found");
    } catch (const std::exception& error) {
      // A failing handler must not take the server thread down; the test sees the text.
      response = Response::text(500, std::string("handler failed: ") + error.what());
    }
    if (response.delay.count() == 0 && response.chunks <= 1 && !response.endless) {
      setHead(message, response);
      std::size_t appended = 0;
      appendPiece(message, response, 0, appended);
      soup_message_body_complete(soup_server_message_get_response_body(message));
      return;
    }
    auto* stream = new Stream{this, SOUP_SERVER_MESSAGE(g_object_ref(message)), std::move(response)};
    streams.insert(stream);
    stream->wroteChunkHandler = g_signal_connect(message, "wrote-chunk", G_CALLBACK(onWroteChunk), stream);
    stream->finishedHandler = g_signal_connect(message, "finished", G_CALLBACK(onFinished), stream);
    soup_server_message_pause(message);
    schedule(stream, stream->response.delay);
  }

  static Request describe(SoupServerMessage* message, const char* path) {
    Request request;
    request.method = soup_server_message_get_method(message);
    GUri* uri = soup_server_message_get_uri(message);
    request.path = path ? path : "/";
    if (const char* query = g_uri_get_query(uri)) request.query = query;
    // Tests the query for null, not for emptiness, so "/a?" keeps its question mark here although
    // `query` is empty.
    request.target = request.path + (g_uri_get_query(uri) ? "?" + request.query : "");
    gchar* text = g_uri_to_string(uri);
    request.uri = text;
    g_free(text);
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer out) {
          static_cast<Headers*>(out)->emplace_back(name, value);
        },
        &request.headers);
    GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(message));
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // An empty body can give a null pointer. The explicit size keeps NUL bytes inside the body.
    if (data) request.body.assign(data, size);
    g_bytes_unref(body);
    return request;
  }

  static void setHead(SoupServerMessage* message, const Response& response) {
    soup_server_message_set_status(message, response.status, response.reason.empty() ? nullptr : response.reason.c_str());
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    switch (response.framing) {
      case Response::Framing::ContentLength:
        // Announces the full body size even when the body is appended in several pieces later.
        soup_message_headers_set_content_length(headers, static_cast<goffset>(response.body.size()));
        break;
      case Response::Framing::Chunked:
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
        break;
      case Response::Framing::CloseDelimited:
        // With neither a length nor chunk framing, the closing of the connection marks the end of
        // the body.
        soup_message_headers_set_encoding(headers, SOUP_ENCODING_EOF);
        break;
    }
  }

  // Appends piece `index` of the body; returns whether it was the last one.
  static bool appendPiece(SoupServerMessage* message, const Response& response, std::size_t index,
                          std::size_t& appended) {
    if (response.endless) {
      appended = response.body.size();
      soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY, response.body.data(),
                               response.body.size());
      return false;
    }
    const std::size_t pieces = std::max<std::size_t>(response.chunks, 1);
    const std::size_t size = response.body.size();
    const std::size_t begin = size * index / pieces;
    const std::size_t end = size * (index + 1) / pieces;
    appended = end - begin;
    if (end > begin) {
      soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY,
                               response.body.data() + begin, end - begin);
    }
    return index + 1 >= pieces;
  }

  // Keeps the creation reference in `timer`, beside the one the context takes on attaching. No
  // other timer may be pending for the stream, or its reference would be overwritten.
  void schedule(Stream* stream, std::chrono::milliseconds after) {
    stream->timer = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(stream->timer, onTimer, stream, nullptr);
    g_source_attach(stream->timer, context);
  }

  static gboolean onTimer(gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    g_source_unref(stream->timer);
    stream->timer = nullptr;
    if (!stream->headersSet) {
      setHead(stream->message, stream->response);
      stream->headersSet = true;
    }
    // Pieces that come out empty (a body shorter than the piece count) are passed over, since
    // nothing would be written for them and no "wrote-chunk" would move the stream on.
    bool last = false;
    std::size_t appended = 0;
    do {
      last = appendPiece(stream->message, stream->response, stream->nextPiece++, appended);
    } while (!last && appended == 0 && !stream->response.endless);
    if (last) soup_message_body_complete(soup_server_message_get_response_body(stream->message));
    soup_server_message_unpause(stream->message);
    return G_SOURCE_REMOVE;
  }

  static void onWroteChunk(SoupServerMessage* message, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    const std::size_t pieces = std::max<std::size_t>(stream->response.chunks, 1);
    if ((!stream->response.endless && stream->nextPiece >= pieces) || stream->timer) return;
    soup_server_message_pause(message);
    stream->owner->schedule(stream, stream->response.chunkInterval);
  }

  static void onFinished(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->owner->release(stream);
  }

  // Deletes the stream, so callers must not touch it afterwards. A pending source has to be
  // destroyed first, because its callback would otherwise receive the deleted pointer.
  void release(Stream* stream) {
    if (stream->timer) {
      g_source_destroy(stream->timer);
      g_source_unref(stream->timer);
    }
    g_signal_handler_disconnect(stream->message, stream->wroteChunkHandler);
    g_signal_handler_disconnect(stream->message, stream->finishedHandler);
    g_object_unref(stream->message);
    streams.erase(stream);
    delete stream;
  }

  void run(std::promise<void>& started) {
    // Makes this thread the owner of the context and the place where libsoup's asynchronous work
    // is dispatched. Each way out of run() has to pop it again.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GTlsCertificate* certificate = nullptr;
    if (tls) {
      certificate = g_tls_certificate_new_from_files(tls->certificateFile.c_str(), tls->keyFile.c_str(), &error);
      if (!certificate) {
        std::string message = error->message;
        g_clear_error(&error);
        g_main_context_pop_thread_default(context);
        // The constructor is blocked on the future and rethrows this to its caller.
        started.set_exception(std::make_exception_ptr(std::runtime_error("test HTTP server: " + message)));
        return;
      }
    }
    server = soup_server_new("server-header", "pelmo-testhttp ", "tls-certificate", certificate, nullptr);
    if (certificate) g_object_unref(certificate);
    // A null path registers the callback for all paths; handle() does the routing.
    soup_server_add_handler(server, nullptr, onRequest, this, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // With port 0 the kernel picks a free port, which is read back below.
    GSocketAddress* address = g_inet_socket_address_new(loopback, port);
    g_object_unref(loopback);
    const gboolean listening = soup_server_listen(
        server, address, tls ? SOUP_SERVER_LISTEN_HTTPS : static_cast<SoupServerListenOptions>(0), &error);
    g_object_unref(address);
    if (!listening) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      g_object_unref(server);
      server = nullptr;
      g_main_context_pop_thread_default(context);
      started.set_exception(std::make_exception_ptr(std::runtime_error("test HTTP server: " + message)));
      return;
    }
    GSList* uris = soup_server_get_uris(server);
    port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    // `port` must be final before this line, which lets the constructor return. `started` lives on
    // the constructor's stack and must not be used after it.
    started.set_value();

    g_main_loop_run(loop);

    while (!streams.empty()) release(*streams.begin());
    // The streams are released before this, so a "finished" signal from a message cut off here
    // finds no handler holding a deleted Stream.
    soup_server_disconnect(server);
    g_object_unref(server);
    server = nullptr;
    // Let the closed connections finish their own clean-up before the context goes away.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

Server::Server(std::optional<TlsFiles> tls, std::uint16_t port) : state_(std::make_unique<State>()) {
  state_->tls = std::move(tls);
  state_->port = port;
  state_->context = g_main_context_new();
  state_->loop = g_main_loop_new(state_->context, FALSE);
  std::promise<void> started;
  auto ready = started.get_future();
  state_->thread = std::thread([this, &started] { state_->run(started); });
  try {
    ready.get();
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a joinable
    // std::thread terminates the process, so the thread and GLib objects are cleaned up here.
    state_->thread.join();
    g_main_loop_unref(state_->loop);
    g_main_context_unref(state_->context);
    throw;
  }
}

Server::~Server() {
  // Queues the quit on the server thread, which owns the context. A direct g_main_loop_quit could
  // come between started.set_value() and g_main_loop_run() and be lost, leaving join() waiting
  // forever.
  g_main_context_invoke(
      state_->context,
      [](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop);
  // run() uses the loop and the context until it returns, so the join comes before both are
  // released.
  state_->thread.join();
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::string Server::baseUrl() const {
  // Uses the literal address the server binds to, which is also the one named in the certificate
  // from makeSelfSignedCertificate.
  return (state_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(state_->port);
}

std::uint16_t Server::port() const { return state_->port; }

void Server::route(std::string path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)] = std::move(handler);
}

void Server::route(std::string path, Response response) {
  // The lambda owns the response and returns a fresh copy for each request.
  route(std::move(path), [response = std::move(response)](const Request&) { return response; });
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool Server::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts what has arrived since the start or the last clearRequests(), and answers false on
  // timeout. Requests are recorded before their handler runs, so true does not mean that a reply
  // has been sent.
  return state_->arrived.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

void Server::clearRequests() {
  std::lock_guard lock(state_->mutex);
  state_->received.clear();
}

// Binds to port 0 so that the kernel picks a port, reads the number back and closes the socket
// without ever listening. The port is not reserved after the return.
std::uint16_t closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

std::optional<TlsFiles> makeSelfSignedCertificate(const std::string& directory) {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  TlsFiles files{directory + "/cert.pem", directory + "/key.pem"};
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout '" + files.keyFile + "' -out '" +
                              files.certificateFile + "' >/dev/null 2>&1";
  // Any non-zero exit, such as when openssl is not installed, becomes nullopt. A directory that
  // could not be created shows up here too, as openssl then cannot write its files.
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return files;
}

}  // namespace pelmo::testhttp
