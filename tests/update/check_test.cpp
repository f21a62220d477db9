// Update checks against a real HTTP server on 127.0.0.1.
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <pelmo/testhttp/server.h>
#include <pelmo/testing/loopback.h>
#include <pelmo/update/checker.h>

namespace pelmo::update {
namespace {

using host::Json;
using testhttp::Response;

// Each TEST_F gets a new instance, so routes and recorded requests start empty and a test can
// count the server's requests exactly. A test builds settings with settingsFor, hands them to
// check, then looks both at the outcome and at what reached the server. An outcome has three
// forms: an error, success without a value (no update to offer), or success with the pending
// update.
class UpdateCheck : public ::testing::Test {
 protected:
  // Goes through the same parsing of a configuration section as readUpdaterSettings gives its
  // other callers, keeping the endpoints in the order given, which is the order the check tries
  // them. EXPECT rather than ASSERT, since ASSERT needs a function returning void.
  UpdaterSettings settingsFor(std::initializer_list<std::string> endpoints) {
    Json section = {{"endpoints", Json::array()}, {"pubkey", ""}, {"dangerousInsecureTransportProtocol", true}};
    for (const auto& endpoint : endpoints) section["endpoints"].push_back(endpoint);
    auto settings = readUpdaterSettings(section);
    EXPECT_TRUE(settings.ok());
    return settings.value();
  }

  // Runs one check as an x86_64 Linux program at a fixed path. The running version is dereferenced
  // straight after parsing, so it must be valid semver. Without a bundle kind the check works as
  // kind "app", as the platform keys and the bundle_type variable show below.
  Result<std::optional<CheckOutcome>> check(const UpdaterSettings& settings, CheckOptions options = {},
                                            const char* running = "1.0.0", std::string bundleKind = "") {
    CheckEnvironment environment{*semver::parse(running), "/opt/pelmo/pelmo-desktop", &config::kLinuxTarget, "",
                                 std::move(bundleKind)};
    return runCheck(settings, options, environment);
  }

  std::string url(const std::string& path) { return server.baseUrl() + path; }

  // A port with no listener makes the connection itself fail, which gives a transport error
  // instead of an HTTP status.
  std::string unreachable() { return "http://127.0.0.1:" + std::to_string(testhttp::closedPort()) + "/gone"; }

  testhttp::Server server;
};

// The flat form: url and signature sit at the top level, with no platforms object to choose from.
// The leading "v" of the version is there to be stripped.
constexpr const char* kFlat = R"({"version":"v1.2.0","notes":"Mejoras","pub_date":"2026-11-02T10:00:00Z",
  "url":"https://x.test/pelmo.tar.gz","signature":"c2lnbmF0dXJl"})";

TEST_F(UpdateCheck, OffersNewerFlatManifest) {
  server.route("/u", Response::text(200, kFlat, "application/json"));
  auto result = check(settingsFor({url("/u")}));
  ASSERT_TRUE(result.ok()) << result.error();
  ASSERT_TRUE(result->has_value());
  const PendingUpdate& update = (*result)->update;
  EXPECT_EQ(update.version, "1.2.0");
  EXPECT_EQ(update.currentVersion, "1.0.0");
  EXPECT_EQ(update.packageUrl, "https://x.test/pelmo.tar.gz");
  // The install location is the folder of the executable path that check passes in.
  EXPECT_EQ(update.installLocation, "/opt/pelmo");
  // The manifest's notes and pub_date come out as body and date. The version is normalised to
  // 1.2.0 at the top level, while rawJson keeps v1.2.0 as it was received.
  EXPECT_EQ(updateMetadata(7, update).dump(),
            R"({"rid":7,"currentVersion":"1.0.0","version":"1.2.0","date":"2026-11-02T10:00:00Z","body":"Mejoras",)"
            R"("rawJson":{"notes":"Mejoras","pub_date":"2026-11-02T10:00:00Z","signature":"c2lnbmF0dXJl",)"
            R"("url":"https://x.test/pelmo.tar.gz","version":"v1.2.0"}})");
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("User-Agent"), "pelmo-updater/" PELMO_VERSION);
}

// A manifest may give its version under "name". The url is sent before the signature here but
// comes out after it, so the expected text depends on sorted keys, in nested objects too.
TEST_F(UpdateCheck, RawJsonKeysSortedAndNameAlias) {
  server.route("/u", Response::text(200, R"({"name":"1.1.0","notes":"n","platforms":{"linux-x86_64":
      {"url":"https://x.test/l","signature":"s"}}})", "application/json"));
  auto result = check(settingsFor({url("/u")}));
  ASSERT_TRUE(result.ok() && result->has_value()) << (result.ok() ? "" : result.error());
  EXPECT_EQ(updateMetadata(1, (*result)->update)["rawJson"].dump(),
            R"({"name":"1.1.0","notes":"n","platforms":{"linux-x86_64":{"signature":"s","url":"https://x.test/l"}}})");
  EXPECT_EQ(updateMetadata(1, (*result)->update)["date"], nullptr);
}

// A 204 is a final answer of "no update": the second endpoint has a newer version, yet the single
// recorded request shows it was not asked.
TEST_F(UpdateCheck, NoContentStopsAtOnce) {
  server.route("/first", Response::text(204, ""));
  server.route("/second", Response::text(200, kFlat, "application/json"));
  auto result = check(settingsFor({url("/first"), url("/second")}));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->has_value());
  EXPECT_EQ(server.requests().size(), 1u);
}

// The 404 moves the check on but leaves the earlier transport error in place, so the first
// endpoint's failure is what the caller sees.
TEST_F(UpdateCheck, RemembersTransportErrorPast404) {
  server.route("/missing", Response::text(404, "no"));
  const std::string dead = unreachable();
  auto result = check(settingsFor({dead, url("/missing")}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error sending request for url (" + dead + ")");
}

// Neither path has a route. A 404 leaves no error of its own behind, so the general message is
// returned once the endpoints run out.
TEST_F(UpdateCheck, Two404sHaveNothingToRemember) {
  auto result = check(settingsFor({url("/a"), url("/b")}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Could not fetch a valid release JSON from the remote");
}

// Unlike a 404 or an incomplete manifest, a successful response that isn't JSON ends the check at
// once, although the next endpoint would have offered an update.
TEST_F(UpdateCheck, HtmlBodyEndsTheCheck) {
  server.route("/html", Response::text(200, "<html>oops</html>", "text/html"));
  server.route("/good", Response::text(200, kFlat, "application/json"));
  auto result = check(settingsFor({url("/html"), url("/good")}));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "error decoding response body for url (" + url("/html") + ")");
  EXPECT_EQ(server.requests().size(), 1u);
}

// Valid JSON lacking a required field counts against that endpoint alone. The error is returned if
// nothing better follows, and dropped when a later endpoint gives a usable manifest.
TEST_F(UpdateCheck, ManifestErrorIsRememberedAndClearedByALaterManifest) {
  server.route("/nosig", Response::text(200, R"({"version":"1.2.0","url":"https://x.test/p"})", "application/json"));
  server.route("/good", Response::text(200, kFlat, "application/json"));
  auto onlyBad = check(settingsFor({url("/nosig")}));
  EXPECT_EQ(onlyBad.error(), "the `signature` field was not set on the updater response");
  auto thenGood = check(settingsFor({url("/nosig"), url("/good")}));
  ASSERT_TRUE(thenGood.ok());
  EXPECT_TRUE(thenGood->has_value());
}

TEST_F(UpdateCheck, PlatformKeysAndTheSelectionBeforeTheDecision) {
  // Only the plain linux-x86_64 key is present, so the lookup first misses linux-x86_64-app and
  // then falls back to this one.
  server.route("/second-key", Response::text(200, R"({"version":"1.2.0","platforms":{"linux-x86_64":
      {"url":"https://x.test/l","signature":"s"}}})", "application/json"));
  auto second = check(settingsFor({url("/second-key")}));
  ASSERT_TRUE(second.ok() && second->has_value());
  EXPECT_EQ((*second)->update.packageUrl, "https://x.test/l");

  // Version 1.0.0 equals the running one, so comparing versions first would give "no update". The
  // error expected instead shows that the platform is selected before the versions are compared.
  server.route("/other", Response::text(200, R"({"version":"1.0.0","platforms":{"linux-aarch64":
      {"url":"https://x.test/a","signature":"s"}}})", "application/json"));
  auto other = check(settingsFor({url("/other")}));
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
                           "the response `platforms` object");

  CheckOptions custom;
  custom.target = "linux-aarch64";
  // An explicit target replaces the computed keys, and running 0.9.0 makes the same 1.0.0 manifest
  // an upgrade.
  auto chosen = check(settingsFor({url("/other")}), custom, "0.9.0");
  ASSERT_TRUE(chosen.ok() && chosen->has_value());
  EXPECT_EQ((*chosen)->update.target, "linux-aarch64");
}

TEST_F(UpdateCheck, DowngradesOnlyWhenAllowed) {
  server.route("/old", Response::text(200, R"({"version":"0.9.0","url":"https://x.test/p","signature":"s"})",
                                      "application/json"));
  server.route("/same", Response::text(200, R"({"version":"1.0.0","url":"https://x.test/p","signature":"s"})",
                                       "application/json"));
  // Allowing downgrades lets 0.9.0 be offered to a running 1.0.0, but an equal version is still
  // not an offer.
  CheckOptions allow;
  allow.allowDowngrades = true;
  EXPECT_FALSE(check(settingsFor({url("/old")}))->has_value());
  EXPECT_TRUE(check(settingsFor({url("/old")}), allow)->has_value());
  EXPECT_FALSE(check(settingsFor({url("/same")}), allow)->has_value());
}

// Reads request lines off the wire, answering 204, so a test sees the request target
// exactly as the client sent it (the test server normalises escapes).
class RawListener {
 public:
  RawListener() {
    const auto listening = pelmo::testing::listenOnLoopback(4);
    fd_ = listening.descriptor;
    port_ = listening.port;
    thread_ = std::thread([this] {
      for (;;) {
        int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return;
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
          ssize_t got = ::read(client, buffer, sizeof buffer);
          if (got <= 0) break;
          head.append(buffer, static_cast<std::size_t>(got));
        }
        {
          std::lock_guard lock(mutex_);
          lines_.push_back(head.substr(0, head.find("\r\n")));
        }
        const char reply[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        if (::write(client, reply, sizeof reply - 1) < 0) std::perror("write");
        ::close(client);
      }
    });
  }
  ~RawListener() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The plus sign of 1.0.0+5 must travel as %2B in both places, since a bare plus in a query is
// often read as a space. The listener's 204 makes each check succeed without an offer after one
// request.
TEST_F(UpdateCheck, VariablesInPathAndQueryAndEncodedVersion) {
  RawListener wire;
  auto inPath = check(settingsFor({wire.baseUrl() + "/api/{{target}}/{{arch}}/{{current_version}}"}), {}, "1.0.0+5");
  ASSERT_TRUE(inPath.ok()) << inPath.error();
  auto inQuery = check(settingsFor({wire.baseUrl() + "/q?v={{current_version}}&b={{bundle_type}}"}), {}, "1.0.0+5");
  ASSERT_TRUE(inQuery.ok()) << inQuery.error();
  EXPECT_EQ(wire.lines(), (std::vector<std::string>{"GET /api/linux/x86_64/1.0.0%2B5 HTTP/1.1",
                                                    "GET /q?v=1.0.0%2B5&b=app HTTP/1.1"}));
}

// A program installed from a .deb asks for its own kind and takes the release's .deb.
TEST_F(UpdateCheck, TheRunningBundleKindChoosesThePackage) {
  RawListener wire;
  ASSERT_TRUE(check(settingsFor({wire.baseUrl() + "/u/{{bundle_type}}"}), {}, "1.0.0", "deb").ok());
  EXPECT_EQ(wire.lines(), std::vector<std::string>{"GET /u/deb HTTP/1.1"});

  // Both packages are in one manifest, so only the running kind decides: deb takes the
  // linux-x86_64-deb entry, and the default takes linux-x86_64-app.
  server.route("/both", Response::text(200, R"({"version":"1.2.0","platforms":{
    "linux-x86_64-app":{"url":"https://x.test/pelmo.tar.gz","signature":"a"},
    "linux-x86_64-deb":{"url":"https://x.test/pelmo-desktop_1.2.0_amd64.deb","signature":"d"}}})", "application/json"));
  auto deb = check(settingsFor({url("/both")}), {}, "1.0.0", "deb");
  ASSERT_TRUE(deb.ok() && deb->has_value()) << (deb.ok() ? "no offer" : deb.error());
  EXPECT_EQ((*deb)->update.packageUrl, "https://x.test/pelmo-desktop_1.2.0_amd64.deb");
  auto app = check(settingsFor({url("/both")}));
  ASSERT_TRUE(app.ok() && app->has_value());
  EXPECT_EQ((*app)->update.packageUrl, "https://x.test/pelmo.tar.gz");
}

TEST_F(UpdateCheck, HeadersProxyAndTimeout) {
  server.route("/u", Response::text(204, ""));
  CheckOptions options;
  // The caller's Accept replaces the default application/json. Comparing the full list of values
  // would catch both being sent.
  options.headers = {{"X-Tienda", "2"}, {"Accept", "application/vnd.pelmo+json"}};
  ASSERT_TRUE(check(settingsFor({url("/u")}), options).ok());
  auto seen = server.requests().back();
  EXPECT_EQ(seen.headerValues("X-Tienda"), std::vector<std::string>{"2"});
  EXPECT_EQ(seen.headerValues("Accept"), std::vector<std::string>{"application/vnd.pelmo+json"});

  // The proxy carries the request: the server sees the absolute URI of the other host.
  CheckOptions proxied;
  // The test server acts as the proxy. Names under .invalid never resolve, so the request can only
  // succeed by going through it, and rfind from position 0 tests for a prefix.
  proxied.proxy = server.baseUrl();
  server.route("/via-proxy", Response::text(204, ""));
  ASSERT_TRUE(check(settingsFor({"http://updates.invalid/via-proxy"}), proxied).ok());
  EXPECT_EQ(server.requests().back().uri.rfind("http://updates.invalid/", 0), 0u);

  Response slow = Response::text(200, kFlat, "application/json");
  // The answer takes 1500 ms against a limit of 200 ms. A timeout is reported with the same text
  // as a failed connection.
  slow.delay = std::chrono::milliseconds(1500);
  server.route("/slow", slow);
  CheckOptions quick;
  quick.timeout = std::chrono::milliseconds(200);
  auto timedOut = check(settingsFor({url("/slow")}), quick);
  ASSERT_FALSE(timedOut.ok());
  EXPECT_EQ(timedOut.error(), "error sending request for url (" + url("/slow") + ")");
}

// An empty list is accepted when the settings are read and becomes an error only when a check
// runs.
TEST_F(UpdateCheck, NoEndpoints) {
  auto result = check(settingsFor({}));
  EXPECT_EQ(result.error(), "Updater does not have any endpoints set.");
}

}  // namespace
}  // namespace pelmo::update

namespace pelmo::update {
namespace {

long peakResidentKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// What a hostile or broken update server can make a check cost: an answer that never ends is
// cut at the manifest limit, a server that stops sending fails at the stall limit, and each
// gives its exact text.
TEST_F(UpdateCheck, EndlessAndStalledServersEndWithTheirTextWithinTheLimits) {
  Response endless = Response::text(200, std::string(64 * 1024, ' '), "application/json");
  endless.framing = Response::Framing::Chunked;
  endless.endless = true;
  endless.chunkInterval = std::chrono::milliseconds(0);
  server.route("/endless", endless);
  Response stalled = Response::text(200, std::string(4096, ' '), "application/json");
  stalled.framing = Response::Framing::Chunked;
  stalled.chunks = 2;
  stalled.chunkInterval = std::chrono::hours(1);
  server.route("/stalled", stalled);
  Response silent = Response::text(200, kFlat, "application/json");
  silent.delay = std::chrono::hours(1);
  server.route("/silent", silent);

  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/endless", "The update server's answer is larger than 1048576 bytes, the limit of a release manifest"},
      {"/stalled", "error decoding response body for url (" + url("/stalled") + ")"},
      {"/silent", "error sending request for url (" + url("/silent") + ")"},
  };
  for (const auto& c : cases) {
    UpdaterSettings settings = settingsFor({url(c.path)});
    settings.limits.maxManifestBytes = 1 << 20;
    settings.limits.stallTime = std::chrono::seconds(1);
    const long before = peakResidentKiB();
    const auto start = std::chrono::steady_clock::now();
    auto result = check(settings);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << c.path << ": the stall limit ends it";
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024) << c.path << ": KiB more at the peak";
  }
}

}  // namespace
}  // namespace pelmo::update
