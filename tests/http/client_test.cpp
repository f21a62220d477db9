/*
 * Runs the HTTP client against servers on loopback and compares what each side saw. Most tests
 * follow one path: a route is registered on the fixture's server, a fresh client sends a request,
 * and the result and the server's recorded requests are then checked. Failures are compared as
 * whole strings, so the error wording and the URL inside it are part of what callers may rely on.
 * The proxy tests let the same server play the proxy, and the TLS tests start servers of their
 * own.
 */
#include <pelmo/http/client.h>
#include <pelmo/testhttp/server.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using pelmo::http::Client;
using pelmo::http::ClientOptions;
using pelmo::http::Headers;
using pelmo::http::Method;
using pelmo::http::Request;
using pelmo::http::ResponseHead;
using pelmo::http::StreamHandlers;
using pelmo::testhttp::Response;
using pelmo::testhttp::Server;

// A failed create becomes an exception, which GoogleTest reports as a failure of the calling test,
// so a call can be chained straight onto the returned client. Tests that expect creation to fail
// call Client::create themselves.
Client makeClient(ClientOptions options = {}) {
  auto client = Client::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return std::move(client.value());
}

Request get(std::string url, Headers headers = {}) { return Request{Method::Get, std::move(url), std::move(headers)}; }

std::string bigBody(std::size_t size) {
  std::string body(size, '\0');
  // The alphabet starts again every 26 bytes (index 26 is 'a'), so pieces put together in the
  // wrong order usually break the pattern, which a body of one repeated letter would hide.
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 26);
  return body;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no routes or recorded requests carry
  // over and requests().at(0) is the test's own first request.
  Server server;
  std::string url(const std::string& path) const { return server.baseUrl() + path; }
};

TEST_F(HttpClientTest, StatusReasonHeadersAndBody) {
  Response response = Response::text(200, R"({"version":"1.2.0"})", "application/json");
  response.headers.emplace_back("X-Twice", "one");
  response.headers.emplace_back("X-Twice", "two");
  server.route("/manifest", response);
  auto result = makeClient().fetch(get(url("/manifest")));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->head.status, 200);
  EXPECT_EQ(result->head.reason, "OK");
  EXPECT_EQ(result->head.url, url("/manifest"));
  EXPECT_EQ(pelmo::http::findHeader(result->head.headers, "content-type"), "application/json");
  // 19 is the size of the JSON body: 2 braces, 9 for the quoted name, 1 colon and 7 for the quoted
  // version. Changing the body means changing this number.
  EXPECT_EQ(pelmo::http::findHeader(result->head.headers, "Content-Length"), "19");
  std::vector<std::string> twice;
  // findHeader gives one value only, so the repeated header is collected by walking the list,
  // which also shows that both values keep their order. This comparison is exact, so it needs the
  // name to arrive with its case unchanged.
  for (const auto& [name, value] : result->head.headers) {
    if (name == "X-Twice") twice.push_back(value);
  }
  EXPECT_EQ(twice, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(result->body, R"({"version":"1.2.0"})");
}

TEST_F(HttpClientTest, ErrorStatusesAreResponsesWithTheirPhrase) {
  // 299 has no standard phrase, so the text can only come from the status line the server sent.
  Response custom = Response::text(299, "");
  custom.reason = "Fine Anyway";
  server.route("/custom", custom);
  // No route exists for this path, so the server answers 404. That is still an ok() result:
  // callers must look at the status themselves.
  auto missing = makeClient().fetch(get(url("/nowhere")));
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->head.status, 404);
  EXPECT_EQ(missing->head.reason, "Not Found");
  auto odd = makeClient().fetch(get(url("/custom")));
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd->head.status, 299);
  EXPECT_EQ(odd->head.reason, "Fine Anyway");
}

TEST_F(HttpClientTest, BodiesStreamChunkByChunkWhateverTheFraming) {
  const std::string body = bigBody(1 << 20);
  for (auto framing : {Response::Framing::Chunked, Response::Framing::ContentLength, Response::Framing::CloseDelimited}) {
    SCOPED_TRACE(static_cast<int>(framing));
    Response response = Response::text(200, body, "application/octet-stream");
    response.framing = framing;
    response.chunks = 8;
    server.route("/package", response);

    std::optional<ResponseHead> head;
    int chunksBeforeHead = 0;
    int chunks = 0;
    std::string received;
    StreamHandlers handlers;
    handlers.onHead = [&](const ResponseHead& h) {
      head = h;
      return true;
    };
    handlers.onChunk = [&](std::string_view chunk) {
      // An early chunk is counted here and checked after the transfer, which proves that the head
      // is handed over before any of the body.
      if (!head) ++chunksBeforeHead;
      ++chunks;
      received.append(chunk);
      return true;
    };
    auto result = makeClient().send(get(url("/package")), handlers);
    ASSERT_TRUE(result.ok()) << result.error();
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(chunksBeforeHead, 0);
    // Only a lower bound: one piece written by the server may reach the handler in several parts.
    EXPECT_GE(chunks, 8);
    EXPECT_EQ(received.size(), body.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 1 MiB; the size
    // check before it gives the useful numbers.
    EXPECT_TRUE(received == body);
    const auto length = pelmo::http::findHeader(head->headers, "Content-Length");
    // The size is announced only with ContentLength framing. Chunked bodies and bodies that end
    // when the connection closes carry no such header, so a caller must cope without a total.
    if (framing == Response::Framing::ContentLength) {
      EXPECT_EQ(length, std::to_string(body.size()));
    } else {
      EXPECT_FALSE(length.has_value());
    }
  }
}

TEST_F(HttpClientTest, HandlersCanEndTheTransferWithoutAnError) {
  Response response = Response::text(200, bigBody(64 * 1024));
  response.chunks = 4;
  server.route("/big", response);

  int chunks = 0;
  StreamHandlers stopAtFirst;
  // The first call makes chunks 1, and 1 < 1 is false, which tells the client to stop. Stopping
  // this way still gives ok() and the response head.
  stopAtFirst.onChunk = [&](std::string_view) { return ++chunks < 1; };
  auto stopped = makeClient().send(get(url("/big")), stopAtFirst);
  ASSERT_TRUE(stopped.ok()) << stopped.error();
  EXPECT_EQ(stopped->status, 200);
  EXPECT_EQ(chunks, 1);

  int bodyChunks = 0;
  StreamHandlers noBody;
  noBody.onHead = [](const ResponseHead&) { return false; };
  // This handler would answer true (1 > 0), so if the body came in spite of onHead's refusal, the
  // transfer would run on and the count would show it.
  noBody.onChunk = [&](std::string_view) { return ++bodyChunks > 0; };
  auto headOnly = makeClient().send(get(url("/big")), noBody);
  ASSERT_TRUE(headOnly.ok()) << headOnly.error();
  EXPECT_EQ(headOnly->status, 200);
  EXPECT_EQ(bodyChunks, 0);
}

TEST_F(HttpClientTest, HeadRequestsGetNoBody) {
  server.route("/file", Response::text(200, "twelve bytes"));
  bool headSeen = false;
  int chunks = 0;
  StreamHandlers handlers;
  // The single = assigns: its result, true, both records the call and tells the client to go on.
  handlers.onHead = [&](const ResponseHead&) { return headSeen = true; };
  handlers.onChunk = [&](std::string_view) { return ++chunks > 0; };
  auto result = makeClient().send(Request{Method::Head, url("/file"), {}}, handlers);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(headSeen);
  EXPECT_EQ(chunks, 0);
  // The length is that of the body a GET would receive, 12 for "twelve bytes", although none of it
  // follows the head.
  EXPECT_EQ(pelmo::http::findHeader(result->headers, "Content-Length"), "12");
  EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST_F(HttpClientTest, TotalTimeLimitCoversWaitingForTheResponse) {
  Response slow = Response::text(200, "late");
  // The three times are far apart: the client gives up at 200 ms, the check allows 8 s and the
  // answer is due after 10 s. A slow machine still passes, but a client that waits for the answer
  // does not.
  slow.delay = 10s;
  server.route("/slow", slow);
  const auto start = std::chrono::steady_clock::now();
  auto result = makeClient({.timeout = 200ms}).fetch(get(url("/slow")));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + url("/slow") + ")");
  EXPECT_LT(elapsed, 8s);  // the limit ended the wait, not the server's answer
}

TEST_F(HttpClientTest, TotalTimeLimitCoversTheBody) {
  Response dribble = Response::text(200, bigBody(1000));
  dribble.chunks = 10;
  // Ten pieces with 2 s between them need about 18 s, so the 500 ms limit runs out with the body
  // unfinished. The error text differs from the one for a request that got no response.
  dribble.chunkInterval = 2s;
  server.route("/dribble", dribble);
  std::string received;
  StreamHandlers handlers;
  handlers.onChunk = [&](std::string_view chunk) {
    received.append(chunk);
    return true;
  };
  auto result = makeClient({.timeout = 500ms}).send(get(url("/dribble")), handlers);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "request or response body error for url (" + url("/dribble") + ")");
  EXPECT_LT(received.size(), 1000u);
}

TEST_F(HttpClientTest, RedirectsAreFollowed) {
  // The two hops cover both forms of Location: a path to be resolved against the current URL, then
  // a full URL.
  server.route("/old", Response::redirect(302, "/middle"));
  server.route("/middle", Response::redirect(301, url("/new")));
  server.route("/new", Response::text(200, "arrived"));
  auto result = makeClient().fetch(get(url("/old"), {{"X-Kept", "1"}}));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->head.status, 200);
  EXPECT_EQ(result->body, "arrived");
  EXPECT_EQ(result->head.url, url("/new"));
  // The reported head belongs to the last response only; headers of the 302 or 301 mixed into it
  // would show up here.
  EXPECT_FALSE(pelmo::http::hasHeader(result->head.headers, "Location"));
  const auto requests = server.requests();
  // One request for each of /old, /middle and /new. The last one must still carry the caller's own
  // header.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].target, "/new");
  EXPECT_EQ(requests[2].header("X-Kept"), "1");
}

TEST_F(HttpClientTest, EndlessRedirectsFailWithTheLastUrl) {
  // Routes match on the path without the query, so /loop?again reaches this same route and is
  // redirected to itself from then on.
  server.route("/loop", Response::redirect(302, "/loop?again"));
  auto result = makeClient({.maxRedirects = 3}).fetch(get(url("/loop")));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + url("/loop?again") + ")");
  // The first request plus the 3 redirects allowed by maxRedirects make 4; the redirect in the
  // fourth answer is not followed.
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(HttpClientTest, RequestHeadersAreSentInOrderWithRepeats) {
  server.route("/h", Response::text(200, ""));
  auto result = makeClient().fetch(get(url("/h"), {{"X-Rep", "1"}, {"Accept", "application/json"}, {"X-Rep", "2"}, {"X-Empty", ""}}));
  ASSERT_TRUE(result.ok()) << result.error();
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.headerValues("X-Rep"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(request.headerValues("Accept"), (std::vector<std::string>{"application/json"}));
  // A list holding one empty string means the header was sent with an empty value; a dropped
  // header would give an empty list.
  EXPECT_EQ(request.headerValues("X-Empty"), (std::vector<std::string>{""}));
}

TEST_F(HttpClientTest, BadRequestHeadersAreRefusedBeforeSending) {
  auto badName = makeClient().fetch(get(url("/h"), {{"Bad Name", "x"}}));
  ASSERT_FALSE(badName.ok());
  EXPECT_EQ(badName.error(), "invalid HTTP header name");
  // Sent as it is, the CR LF would end this header line and the rest would be read as a Host
  // header of its own.
  auto badValue = makeClient().fetch(get(url("/h"), {{"X-Inject", "a\r\nHost: evil"}}));
  ASSERT_FALSE(badValue.ok());
  EXPECT_EQ(badValue.error(), "failed to parse header value");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, UserAgentIsTheProductToken) {
  server.route("/ua", Response::text(200, ""));
  ASSERT_TRUE(makeClient().fetch(get(url("/ua"))).ok());
  ASSERT_TRUE(makeClient({.userAgent = "pelmo-other/2.3.4"}).fetch(get(url("/ua"))).ok());
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // PELMO_VERSION is a string literal that the compiler joins to the one before it, so the
  // expected token follows the build's version. Comparing the whole list also shows that the
  // header is sent once.
  EXPECT_EQ(requests[0].headerValues("User-Agent"), (std::vector<std::string>{"pelmo-updater/" PELMO_VERSION}));
  EXPECT_EQ(requests[1].headerValues("User-Agent"), (std::vector<std::string>{"pelmo-other/2.3.4"}));
}

TEST(HttpClient, UnreachablePortGivesTheSendErrorWithTheUrl) {
  std::string closed;
  {
    // The inner scope destroys the server before the request is made, so its port no longer has a
    // listener. The URL has to be copied out while the server still exists.
    Server gone;
    closed = gone.baseUrl() + "/api/v1/check?x=1";
  }
  auto result = makeClient().fetch(get(closed));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + closed + ")");
}

TEST_F(HttpClientTest, ProxyCarriesEveryRequest) {
  server.route("/api/v1/desktop/update", Response::text(200, "via proxy"));
  // The host does not resolve: the request can only arrive through the proxy.
  const std::string target = "http://updates.example.invalid:8123/api/v1/desktop/update?v=1";
  auto result = makeClient({.proxy = server.baseUrl()}).fetch(get(target));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->body, "via proxy");
  const auto request = server.requests().at(0);
  // The connection goes to the test server, yet uri and the Host header must name the origin with
  // its port, while target keeps just the path and query.
  EXPECT_EQ(request.uri, target);
  EXPECT_EQ(request.target, "/api/v1/desktop/update?v=1");
  EXPECT_EQ(request.header("Host"), "updates.example.invalid:8123");
}

TEST_F(HttpClientTest, ProxyIsUsedForLoopbackToo) {
  // Both servers offer the same path with different bodies, so the body tells which one answered:
  // a loopback address gets no exemption from the proxy.
  Server origin;
  origin.route("/direct", Response::text(200, "origin"));
  server.route("/direct", Response::text(200, "proxy"));
  auto result = makeClient({.proxy = server.baseUrl()}).fetch(get(origin.baseUrl() + "/direct"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->body, "proxy");
  EXPECT_TRUE(origin.requests().empty());
}

TEST(HttpClient, UnusableProxyIsABuilderError) {
  for (const char* proxy : {"", "not a url", "127.0.0.1:8080", "ftp://proxy.example:21", "http://", "file:///tmp/x"}) {
    auto client = Client::create({.proxy = proxy});
    ASSERT_FALSE(client.ok()) << proxy;
    EXPECT_EQ(client.error(), "builder error") << proxy;
  }
  // Names under .example are reserved and do not resolve, so a proxy is accepted by the form of
  // its URL, without being reached.
  for (const char* proxy : {"http://proxy.example:3128", "https://user:pw@proxy.example", "socks5h://127.0.0.1:1080"}) {
    EXPECT_TRUE(Client::create({.proxy = proxy}).ok()) << proxy;
  }
}

TEST(HttpClient, OnlyHttpUrlsAreRequested) {
  for (const char* target : {"ftp://example.com/file", "file:///etc/passwd", "relative/path"}) {
    auto result = makeClient().fetch(get(target));
    ASSERT_FALSE(result.ok());
    // The client itself was created, so this error concerns the request: it carries the URL as the
    // caller wrote it, where a bad proxy gives "builder error" alone.
    EXPECT_EQ(result.error(), std::string("builder error for url (") + target + ")");
  }
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsRefused) {
  // The first hop is a valid http request, so the refusal is reported as a send error, not as the
  // builder error this file URL gets when requested directly.
  server.route("/to-file", Response::redirect(302, "file:///etc/passwd"));
  auto result = makeClient().fetch(get(url("/to-file")));
  ASSERT_FALSE(result.ok());
  // The failure names the URL that could not be requested.
  EXPECT_EQ(result.error(), "error sending request for url (file:///etc/passwd)");
}

TEST_F(HttpClientTest, OneClientServesManyThreads) {
  // Echoing the query lets each thread check that it got the answer to its own request and not to
  // another thread's.
  server.route("/n", [](const pelmo::testhttp::Request& request) { return Response::text(200, request.query); });
  const Client client = makeClient();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is copied because the loop changes it while the threads run. The client and the counter
    // can be taken by reference since all threads are joined before they go out of scope.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string query = std::to_string(t) + "-" + std::to_string(i);
        auto result = client.fetch(get(url("/n?" + query)));
        if (result.ok() && result->body == query) ++good;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good.load(), 80);
}

// A self-signed certificate for 127.0.0.1, made with the openssl tool for this run.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once for the suite, so one certificate serves all its tests. The process id keeps test
    // programs running at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("pelmo-http-tls-" + std::to_string(::getpid()));
    made = pelmo::testhttp::makeSelfSignedCertificate(dir.string()).has_value();
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  void SetUp() override { ASSERT_TRUE(made) << "openssl could not make a test certificate"; }

  static inline std::filesystem::path dir;
  static inline bool made = false;
};

TEST_F(HttpsTest, CertificatesAreVerified) {
  Server server(pelmo::testhttp::TlsFiles{(dir / "cert.pem").string(), (dir / "key.pem").string()});
  server.route("/secure", Response::text(200, "secret"));
  const std::string target = server.baseUrl() + "/secure";
  // rfind from position 0 can match only at the start, so this checks the prefix. Over plain http
  // the rest of the test would say nothing about certificates.
  ASSERT_EQ(target.rfind("https://", 0), 0u);

  auto untrusted = makeClient().fetch(get(target));
  ASSERT_FALSE(untrusted.ok());
  EXPECT_EQ(untrusted.error(), "error sending request for url (" + target + ")");
  // Verification fails during the handshake, before a request is sent, so the server has nothing
  // to record.
  EXPECT_TRUE(server.requests().empty());

  // A self-signed certificate is its own issuer, so naming it as the CA bundle is what lets it
  // verify.
  auto trusted = makeClient({.caBundle = (dir / "cert.pem").string()}).fetch(get(target));
  ASSERT_TRUE(trusted.ok()) << trusted.error();
  EXPECT_EQ(trusted->body, "secret");
}

TEST(HttpClient, TlsToAPlainServerFails) {
  Server plain;
  // Put together by hand because baseUrl() would give an http URL for this server.
  const std::string target = "https://127.0.0.1:" + std::to_string(plain.port()) + "/";
  // The plain server waits for a request line that never comes, so the limit ends the handshake.
  auto result = makeClient({.timeout = 1s}).fetch(get(target));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + target + ")");
}

}  // namespace
