#pragma once
// An HTTP/1.1 server on 127.0.0.1 for tests. It listens on an ephemeral port and runs its own
// GLib main context on its own thread, so tests may block on the client side freely.
//
//   pelmo::testhttp::Server server;
//   server.route("/manifest", pelmo::testhttp::Response::text(200, R"({"version":"1.2.0"})",
//                                                             "application/json"));
//   server.route("/echo", [](const pelmo::testhttp::Request& request) {
//     return pelmo::testhttp::Response::text(200, request.query);
//   });
//   fetch(server.baseUrl() + "/manifest");       // "http://127.0.0.1:<port>/manifest"
//   auto seen = server.requests();               // what arrived, in order
//
// Paths without a route get 404 "not found"; a handler that throws gives 500 "handler failed: "
// and the exception's text. Handlers run on the server thread; routes may be
// set or replaced at any time. The server stops in its destructor, dropping open connections.
// Requests in absolute form (as sent to a proxy) are accepted and routed by their path; their
// `uri` then names the requested host, so a test can point a client's proxy at this server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelmo::testhttp {

using Header = std::pair<std::string, std::string>;
using Headers = std::vector<Header>;

struct Request {
  std::string method;
  std::string path;      // "/a/b", still percent-encoded
  std::string query;     // the text after "?", empty when there is none
  std::string target;    // path plus "?" and query when there is one
  std::string uri;       // the whole request URI as the server understood it
  Headers headers;       // in arrival order; repeated names appear once per occurrence
  std::string body;

  // First value of a header, names compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // Every value of a header, in arrival order.
  std::vector<std::string> headerValues(std::string_view name) const;
};

struct Response {
  // How the end of the body is marked.
  enum class Framing {
    ContentLength,   // a Content-Length header
    Chunked,         // Transfer-Encoding: chunked, no Content-Length
    CloseDelimited,  // neither header: the server closes the connection after the body
  };

  unsigned status = 200;
  std::string reason;  // empty: the standard phrase for the status
  Headers headers;
  std::string body;
  Framing framing = Framing::ContentLength;
  // The body goes out in this many pieces of about equal size, `chunkInterval` apart.
  std::size_t chunks = 1;
  std::chrono::milliseconds chunkInterval{10};
  // Time between receiving the request and sending the status line.
  std::chrono::milliseconds delay{0};
  // An endless answer: the body is sent again and again, `chunkInterval` apart, until the
  // client goes away (use Chunked or CloseDelimited framing).
  bool endless = false;

  static Response text(unsigned status, std::string body, std::string contentType = "text/plain");
  static Response redirect(unsigned status, std::string location);
};

using Handler = std::function<Response(const Request&)>;

// PEM files of a certificate and its private key, for a server that speaks HTTPS.
struct TlsFiles {
  std::string certificateFile;
  std::string keyFile;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound once, then closed), for tests of
// unreachable servers.
std::uint16_t closedPort();

// A self-signed certificate for 127.0.0.1 and its key, made with the openssl tool in
// `directory` (created when missing); nothing when the tool fails.
std::optional<TlsFiles> makeSelfSignedCertificate(const std::string& directory);

class Server {
 public:
  // Starts listening, over TLS when `tls` is given, on `port` (0: one the system picks; a
  // test that stops a server and starts it again passes the first one's port); throws
  // std::runtime_error when the server cannot start.
  explicit Server(std::optional<TlsFiles> tls = std::nullopt, std::uint16_t port = 0);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "http://127.0.0.1:<port>" ("https://" with TLS), without a trailing slash.
  std::string baseUrl() const;
  std::uint16_t port() const;

  // Exact path match (no query). A later route for the same path replaces the earlier one.
  void route(std::string path, Handler handler);
  void route(std::string path, Response response);

  // Received requests, in arrival order (recorded before the handler runs).
  std::vector<Request> requests() const;
  // Waits until at least `count` requests have arrived; false on timeout.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;
  void clearRequests();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pelmo::testhttp
