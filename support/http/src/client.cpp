#include <pelmo/http/client.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include <pelmo/http/response_head.h>

namespace pelmo::http {
namespace {

// curl's global setup has to precede its other use; call_once makes concurrent create calls wait
// for the one doing it.
void initialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// The scheme of an absolute URL as curl's own parser reads it, lowered; empty when it is none.
std::string schemeOf(const std::string& url, bool requireHost) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  // The flag lets schemes curl cannot transfer, such as socks5, parse, so the callers judge the
  // scheme. Text without a scheme is refused, as no default is requested.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return {};
  }
  char* part = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) != CURLUE_OK) return {};
  std::string scheme = lowered(part);
  curl_free(part);
  if (requireHost) {
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) != CURLUE_OK) return {};
    const bool emptyHost = part[0] == '\0';
    curl_free(part);
    if (emptyHost) return {};
  }
  return scheme;
}

bool isProxyScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" || scheme == "socks5" ||
         scheme == "socks5h";
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The state of one transfer, shared with curl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const StreamHandlers* handlers = nullptr;
  ResponseHeadParser parser;
  ResponseHead head;
  bool headDelivered = false;
  bool headersEnded = false;  // the final response's header section has been read
  bool stopped = false;       // a handler asked to end the transfer

  void fillHead() {
    long code = 0;
    // curl's code wins; the parser's phrase is taken only if it belongs to the same status.
    // "HTTP/2 404" carries no phrase, so the reason becomes "Not Found".
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = code != 0 ? static_cast<int>(code) : parser.status();
    head.reason = parser.status() == head.status && !parser.reason().empty() ? parser.reason()
                                                                            : std::string(reasonPhrase(head.status));
    head.headers = parser.headers();
    char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) head.url = effective;
  }

  // Gives the head to the caller once; false when the caller wants no body.
  bool deliverHead() {
    if (headDelivered) return !stopped;
    headDelivered = true;
    fillHead();
    if (handlers->onHead && !handlers->onHead(head)) stopped = true;
    return !stopped;
  }

  static size_t onHeaderLine(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    transfer->parser.feed(std::string_view(data, length));
    if (transfer->parser.complete()) {
      // A 302 with Location, or a 103, leaves headersEnded false: if connecting to the next host
      // then fails, that is a send error. A 302 without Location is final, since curl has nothing
      // to follow.
      const int status = transfer->parser.status();
      const bool interim = status >= 100 && status < 200;
      const bool redirect = status >= 300 && status < 400 && hasHeader(transfer->parser.headers(), "Location");
      transfer->headersEnded = !interim && !redirect;
    }
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const size_t length = size * count;
    // Returning fewer bytes than given makes curl fail the transfer; stopped lets send tell this
    // from a real failure.
    if (!transfer->deliverHead()) return 0;
    if (transfer->handlers->onChunk && !transfer->handlers->onChunk(std::string_view(data, length))) {
      transfer->stopped = true;
      return 0;
    }
    return length;
  }
};

}  // namespace

std::string errorForUrl(std::string_view text, std::string_view url) {
  std::string out(text);
  out += " for url (";
  out += url;
  out += ')';
  return out;
}

Result<Client> Client::create(ClientOptions options) {
  initialiseCurlOnce();
  if (options.proxy && !isProxyScheme(schemeOf(*options.proxy, true))) return fail(std::string(kBuilderError));
  return Client(std::move(options));
}

Result<ResponseHead> Client::send(const Request& request, const StreamHandlers& handlers) const {
  const std::string scheme = schemeOf(request.url, true);
  if (scheme != "http" && scheme != "https") return fail(errorForUrl(kBuilderError, request.url));

  Slist headerList;
  for (const auto& [name, value] : request.headers) {
    if (!isValidHeaderName(name)) return fail(std::string(kInvalidHeaderName));
    if (!isValidHeaderValue(value)) return fail(std::string(kInvalidHeaderValue));
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(headerList.get(), line.c_str());
    if (!grown) return fail(errorForUrl(kBuilderError, request.url));
    headerList.release();
    headerList.reset(grown);
  }

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return fail(errorForUrl(kBuilderError, request.url));
  CURL* h = easy.get();
  Transfer transfer;
  transfer.easy = h;
  transfer.handlers = &handlers;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.maxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caBundle.c_str());
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.userAgent.c_str());
  if (options_.proxy) {
    curl_easy_setopt(h, CURLOPT_PROXY, options_.proxy->c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  if (options_.timeout) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(options_.timeout->count())));
  }
  if (options_.connectTimeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max<long>(1, static_cast<long>(options_.connectTimeout->count())));
  }
  if (options_.lowSpeedBytesPerSecond > 0 && options_.lowSpeedTime.count() > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options_.lowSpeedBytesPerSecond));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.lowSpeedTime.count()));
  }
  if (request.method == Method::Head) curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeaderLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(h);
  if (code == CURLE_OK) {
    transfer.deliverHead();
    return transfer.head;
  }
  if (transfer.stopped) return transfer.head;

  long redirects = 0;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
  std::string url = request.url;
  char* effective = nullptr;
  if (redirects > 0 && curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    url = effective;
  }
  const bool afterHead = transfer.headDelivered || transfer.headersEnded;
  return fail(errorForUrl(afterHead ? kBodyError : kSendError, url));
}

Result<Response> Client::fetch(const Request& request) const {
  Response response;
  StreamHandlers handlers;
  // The handler holds a reference to response, which outlives the send call. On failure the part
  // already collected is dropped.
  handlers.onChunk = [&response](std::string_view chunk) {
    response.body.append(chunk);
    return true;
  };
  auto head = send(request, handlers);
  if (!head) return fail(head.error());
  response.head = std::move(head.value());
  return response;
}

}  // namespace pelmo::http
