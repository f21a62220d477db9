// The test server's own promises, which other tests rely on.
#include <pelmo/http/client.h>
#include <pelmo/testhttp/server.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using pelmo::testhttp::Response;
using pelmo::testhttp::Server;

pelmo::http::Client client() { return std::move(pelmo::http::Client::create().value()); }

TEST(TestHttpServer, ListensOnLoopbackWithAnEphemeralPort) {
  Server a;
  Server b;
  EXPECT_NE(a.port(), 0);
  // Both servers are alive at this point, so they cannot share a port.
  EXPECT_NE(a.port(), b.port());
  EXPECT_EQ(a.baseUrl(), "http://127.0.0.1:" + std::to_string(a.port()));
}

TEST(TestHttpServer, RecordsRequestsAndRoutesByPath) {
  Server server;
  server.route("/q", [](const pelmo::testhttp::Request& request) {
    return Response::text(200, request.method + " " + request.path + " " + request.query);
  });
  auto result = client().fetch({pelmo::http::Method::Get, server.baseUrl() + "/q?a=1&b=%20", {{"X-One", "1"}}});
  ASSERT_TRUE(result.ok()) << result.error();
  // The query arrives without its question mark and undecoded: %20 stays %20.
  EXPECT_EQ(result->body, "GET /q a=1&b=%20");
  ASSERT_TRUE(server.waitForRequests(1, 1s));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/q?a=1&b=%20");
  EXPECT_EQ(requests[0].uri, server.baseUrl() + "/q?a=1&b=%20");
  EXPECT_EQ(requests[0].header("x-one"), "1");
  server.clearRequests();
  EXPECT_TRUE(server.requests().empty());
  // Only requests recorded since clearRequests() count, so the earlier one does not satisfy the
  // wait and it gives false after 10 ms.
  EXPECT_FALSE(server.waitForRequests(1, 10ms));
}

TEST(TestHttpServer, RoutesCanBeReplacedWhileRunning) {
  Server server;
  server.route("/r", Response::text(200, "first"));
  EXPECT_EQ(client().fetch({pelmo::http::Method::Get, server.baseUrl() + "/r", {}})->body, "first");
  server.route("/r", Response::text(201, "second"));
  auto second = client().fetch({pelmo::http::Method::Get, server.baseUrl() + "/r", {}});
  EXPECT_EQ(second->head.status, 201);
  EXPECT_EQ(second->body, "second");
}

TEST(TestHttpServer, StopsWithResponsesStillPending) {
  auto server = std::make_unique<Server>();
  Response never = Response::text(200, "late");
  never.delay = 60s;
  server->route("/pending", never);
  Response dribble = Response::text(200, std::string(1000, 'x'));
  dribble.chunks = 100;
  dribble.chunkInterval = 1s;
  server->route("/dribble", dribble);
  // Copied before the threads start, so that they do not touch the server object while it is being
  // destroyed.
  const std::string base = server->baseUrl();
  std::thread waiting([&] { (void)client().fetch({pelmo::http::Method::Get, base + "/pending", {}}); });
  std::thread reading([&] { (void)client().fetch({pelmo::http::Method::Get, base + "/dribble", {}}); });
  // Both requests must have arrived before the server goes; otherwise the test would only stop an
  // idle server.
  ASSERT_TRUE(server->waitForRequests(2, 5s));
  std::this_thread::sleep_for(50ms);
  // Destruction has to cut both answers short: one is due after 60 s, the other needs about 99 s
  // for 100 pieces 1 s apart. The joins below return only once both clients have been let go.
  server.reset();
  waiting.join();
  reading.join();
}

TEST(TestHttpServer, ShortBodiesInManyPiecesStillEnd) {
  Server server;
  Response response = Response::text(200, "abc");
  // Three bytes cannot fill ten pieces. In chunked coding a chunk of size zero ends the body, so
  // an empty piece written as a chunk would cut the text short.
  response.chunks = 10;
  response.chunkInterval = 1ms;
  response.framing = Response::Framing::Chunked;
  server.route("/short", response);
  auto result = client().fetch({pelmo::http::Method::Get, server.baseUrl() + "/short", {}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->body, "abc");
}

}  // namespace

namespace {

TEST(TestHttpServer, AThrowingHandlerAnswers500) {
  Server server;
  // The return type must be spelled out: a lambda that only throws is deduced to return void and
  // would not fit a handler that returns a Response.
  server.route("/throws", [](const pelmo::testhttp::Request&) -> Response { throw std::runtime_error("boom"); });
  auto result = client().fetch({pelmo::http::Method::Get, server.baseUrl() + "/throws", {}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->head.status, 500);
  EXPECT_EQ(result->body, "handler failed: boom");
}

}  // namespace
