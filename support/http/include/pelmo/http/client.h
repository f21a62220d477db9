#pragma once
// HTTP client for the updater: one request per call, TLS verified against the system's trusted
// authorities, optional proxy for every scheme, optional total time limit, redirects followed,
// body streamed chunk by chunk or collected whole. A Client holds only its settings; every call
// makes its own transfer, so one Client may serve several threads at once.
//
// Error texts (exact):
//   "builder error"                                 proxy refused when the client is made
//   "builder error for url (URL)"                   the request URL is not an http(s) URL
//   "invalid HTTP header name" / "failed to parse header value"   a bad request header
//   "error sending request for url (URL)"           connection, TLS, time limit or redirect
//                                                   failure before the response head arrived
//   "request or response body error for url (URL)"  the transfer failed after the head
// URL is the request URL, or the last URL of the redirect chain when a redirect was followed.
// "error decoding response body" (kDecodeBodyError) is for callers whose body does not decode.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/http/headers.h>
#include <pelmo/http/status.h>
#include <pelmo/support/result.h>

namespace pelmo::http {

inline constexpr std::string_view kBuilderError = "builder error";
inline constexpr std::string_view kSendError = "error sending request";
inline constexpr std::string_view kBodyError = "request or response body error";
inline constexpr std::string_view kDecodeBodyError = "error decoding response body";
inline constexpr std::string_view kDefaultUserAgent = "pelmo-updater/" PELMO_UPDATER_VERSION;

// "<text> for url (<url>)", the form every transfer error takes.
std::string errorForUrl(std::string_view text, std::string_view url);

struct ClientOptions {
  std::string userAgent = std::string(kDefaultUserAgent);
  // Proxy URL for every scheme ("http://host:port", "https://", "socks4://", "socks4a://",
  // "socks5://", "socks5h://"); it is used for every host, loopback included. Unset: the usual
  // environment variables (http_proxy, https_proxy, all_proxy, no_proxy) apply.
  std::optional<std::string> proxy;
  // Total limit from the start of connecting until the end of the body. Zero counts as 1 ms.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit of connecting (DNS, TCP and TLS); unset: curl's own.
  std::optional<std::chrono::milliseconds> connectTimeout;
  // A transfer that stays slower than lowSpeedBytesPerSecond for lowSpeedTime fails (as a
  // stalled server's does); 0 bytes: no such limit. curl counts the time in whole seconds.
  std::uint64_t lowSpeedBytesPerSecond = 0;
  std::chrono::seconds lowSpeedTime{0};
  long maxRedirects = 10;
  // CA bundle file; empty: the system's trusted authorities.
  std::string caBundle;
};

enum class Method { Get, Head };

struct Request {
  Method method = Method::Get;
  std::string url;
  Headers headers;  // sent in this order; a repeated name is sent once per entry
};

struct ResponseHead {
  int status = 0;
  std::string reason;   // as the server sent it, else the standard phrase
  Headers headers;      // of the final response, in arrival order
  std::string url;      // the URL that answered, after redirects
};

struct Response {
  ResponseHead head;
  std::string body;
};

struct StreamHandlers {
  // Called once, when the final response's head is known and before any body chunk.
  // Returning false ends the transfer without reading the body.
  std::function<bool(const ResponseHead&)> onHead;
  // Called for every body chunk in order. Returning false ends the transfer.
  std::function<bool(std::string_view chunk)> onChunk;
};

class Client {
 public:
  // Fails with "builder error" when the proxy is not a URL with a supported scheme and a host.
  static Result<Client> create(ClientOptions options = {});

  // Performs the request. A transfer ended by a handler returning false is not an error: the
  // head is returned as far as it is known.
  Result<ResponseHead> send(const Request& request, const StreamHandlers& handlers = {}) const;

  // Performs the request and collects the whole body.
  Result<Response> fetch(const Request& request) const;

  const ClientOptions& options() const { return options_; }

 private:
  explicit Client(ClientOptions options) : options_(std::move(options)) {}
  ClientOptions options_;
};

}  // namespace pelmo::http
