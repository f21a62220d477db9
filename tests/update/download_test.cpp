// Package downloads from a real HTTP server, with progress messages and minisign checks.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <pelmo/minisign/base64.h>
#include <pelmo/minisign/sign.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/update/download.h>

namespace pelmo::update {
namespace {

using host::Json;
using testhttp::Response;

// The encoder takes unsigned bytes, so the characters are viewed as such without a copy; the
// result is a string of its own.
std::string b64(std::string_view text) {
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each value is cut to one byte, so i = 37 gives 259 and is stored as 3. The count of 100000
    // returns below as the Content-Length, the progress total and the basis of the size limit.
    for (int i = 0; i < 100000; ++i) package_.push_back(static_cast<std::uint8_t>(i * 7));
    key_ = minisign::generateSecretKey();
    // The setting holds the base64 of the whole public key file text, not of the bare key; the
    // signature is wrapped in the same way.
    update_.settings.pubkey = b64(minisign::publicKeyFileText(key_.publicKey()));
    update_.signature = signatureFor(key_, package_);
    update_.packageUrl = server_.baseUrl() + "/pkg";
    Response response;
    response.body.assign(package_.begin(), package_.end());
    response.chunks = 4;
    server_.route("/pkg", response);
  }

  // Takes the key and the bytes as arguments, so a test can sign with a foreign key or sign bytes
  // that the server does not send.
  static std::string signatureFor(const minisign::SecretKey& key, const host::Bytes& bytes) {
    auto text = minisign::signatureFileText(key, bytes, {minisign::SignatureAlgorithm::Prehashed, "timestamp:1", "c"});
    return b64(text.value());
  }

  Result<host::Bytes> run(DownloadOptions options = {}) {
    // Events from an earlier run would otherwise mix with this one's, and several tests call this
    // more than once.
    events_.clear();
    return downloadAndVerify(update_, options, [this](const Json& event) { events_.push_back(event); });
  }

  std::vector<std::string> eventNames() const {
    std::vector<std::string> names;
    for (const auto& event : events_) names.push_back(event["event"]);
    return names;
  }

  testhttp::Server server_;
  host::Bytes package_;
  minisign::SecretKey key_;
  PendingUpdate update_;
  std::vector<Json> events_;
};

TEST_F(Download, ProgressThenVerifiedBytes) {
  auto bytes = run();
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(bytes.value(), package_);
  // Three is the least a good download can send: Started, one Progress and Finished. How many
  // Progress events come in between is left open.
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_.front().dump(), R"({"event":"Started","data":{"contentLength":100000}})");
  EXPECT_EQ(events_.back().dump(), R"({"event":"Finished"})");
  std::size_t total = 0;
  // Skips the first and the last event. Writing i + 1 < size instead of i < size - 1 keeps the
  // unsigned arithmetic from wrapping on an empty list.
  for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
    EXPECT_EQ(events_[i]["event"], "Progress");
    total += events_[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package_.size());
  auto seen = server_.requests().back();
  EXPECT_EQ(seen.header("Accept"), "application/octet-stream");
}

TEST_F(Download, UnknownLengthIsNull) {
  Response chunked;
  chunked.body.assign(package_.begin(), package_.end());
  chunked.framing = Response::Framing::Chunked;
  // Takes the place of the route from SetUp. A chunked body announces no length, and the event
  // must then say null rather than 0 or leave the field out.
  server_.route("/pkg", chunked);
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(events_.front().dump(), R"({"event":"Started","data":{"contentLength":null}})");
}

TEST_F(Download, StatusFailureSendsNoProgress) {
  update_.packageUrl = server_.baseUrl() + "/missing";
  auto bytes = run();
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "`Download request failed with status: 404 Not Found`");
  // Started is held back until the status is known, so a listener never sees a download begin that
  // the server has refused.
  EXPECT_TRUE(events_.empty());
}

TEST_F(Download, VerificationFailuresComeAfterFinished) {
  struct Case {
    const char* name;
    std::function<void(PendingUpdate&)> change;
    const char* error;
  };
  const auto otherKey = minisign::generateSecretKey();
  host::Bytes changed = package_;
  // Flips the lowest bit of one byte, 70 to 71. In the last case these bytes are what gets signed,
  // while the server goes on sending the unchanged package, so the right key is used but the
  // content does not match.
  changed[10] ^= 1;
  const Case cases[] = {
      {"shipped empty key", [](PendingUpdate& u) { u.settings.pubkey = ""; }, "Invalid encoding in minisign data"},
      {"other key", [&](PendingUpdate& u) { u.signature = signatureFor(otherKey, package_); },
       "The signature was created with a different key than the one provided"},
      {"changed package", [&](PendingUpdate& u) { u.signature = signatureFor(key_, changed); },
       "The signature verification failed"},
  };
  const PendingUpdate original = update_;
  for (const auto& c : cases) {
    // Each case starts from the good update again, so that its own change is the one thing that
    // can fail.
    update_ = original;
    c.change(update_);
    auto bytes = run();
    ASSERT_FALSE(bytes.ok()) << c.name;
    EXPECT_EQ(bytes.error(), c.error) << c.name;
    ASSERT_FALSE(events_.empty());
    // Finished says that the transfer is over, not that the package is good: the signature is
    // checked afterwards, and just the returned result tells whether it passed.
    EXPECT_EQ(eventNames().back(), "Finished") << c.name;
  }
}

TEST_F(Download, APackageOverTheLimitIsRefusedByItsLengthOrWhileItArrives) {
  const std::string text = "The update package is larger than 99999 bytes, the download limit";
  // One byte less than the package has.
  update_.settings.limits.maxDownloadBytes = 99999;
  auto announced = run();
  ASSERT_FALSE(announced.ok());
  EXPECT_EQ(announced.error(), text);
  EXPECT_TRUE(events_.empty()) << "refused by its Content-Length before any of the body";

  Response chunked;  // no Content-Length: counted as it streams
  chunked.body.assign(package_.begin(), package_.end());
  chunked.framing = Response::Framing::Chunked;
  chunked.chunks = 4;
  server_.route("/pkg", chunked);
  auto streamed = run();
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error(), text);
  EXPECT_NE(eventNames().back(), "Finished");

  // The chunked route is still in place, so this run counts up to exactly the limit of 100000 and
  // must not stop there.
  update_.settings.limits.maxDownloadBytes = package_.size();
  EXPECT_TRUE(run().ok()) << "a package of exactly the limit is fine";
}

// A package that never ends is cut at the download limit, holding no more than the limit; a
// server that stops sending fails at the stall limit.
TEST_F(Download, EndlessAndStalledPackagesEndWithTheirTextWithinTheLimits) {
  Response endless;
  endless.body.assign(256 * 1024, 'x');
  endless.framing = Response::Framing::Chunked;
  endless.endless = true;
  endless.chunkInterval = std::chrono::milliseconds(0);
  server_.route("/endless", endless);
  Response stalled;
  stalled.body.assign(4096, 'x');
  stalled.chunks = 2;
  stalled.chunkInterval = std::chrono::hours(1);
  server_.route("/stalled", stalled);

  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"/endless", "The update package is larger than 8388608 bytes, the download limit"},
      {"/stalled", "request or response body error for url (" + server_.baseUrl() + "/stalled)"},
  };
  for (const auto& c : cases) {
    update_.packageUrl = server_.baseUrl() + c.path;
    update_.settings.limits.maxDownloadBytes = 8 << 20;
    update_.settings.limits.stallTime = std::chrono::seconds(1);
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    auto result = run();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_LT(elapsed, std::chrono::seconds(20)) << c.path;
    // The buffer's growth (and a sanitizer's quarantine) take a few times the limit, never
    // what the endless stream would.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 6 * 8 * 1024) << c.path << ": KiB more at the peak";
  }
}

TEST_F(Download, HeadersAppendAndAreChecked) {
  update_.headers = {{"X-Tienda", "1"}};
  DownloadOptions options;
  options.extraHeaders = {{"X-Tienda", "2"}};
  ASSERT_TRUE(run(options).ok());
  // Headers of the update go first and those of the call are added after them. An equal name does
  // not replace the earlier value, unlike with setHeader.
  EXPECT_EQ(server_.requests().back().headerValues("X-Tienda"), (std::vector<std::string>{"1", "2"}));

  options.extraHeaders = {{"bad name", "x"}};
  EXPECT_EQ(run(options).error(), "invalid HTTP header name");
  options.extraHeaders = {{"X", "a\rb"}};
  EXPECT_EQ(run(options).error(), "failed to parse header value");
}

TEST(ContentLength, Forms) {
  EXPECT_EQ(parseContentLength("123"), 123u);
  EXPECT_EQ(parseContentLength("+5"), 5u);
  EXPECT_EQ(parseContentLength("18446744073709551615"), 18446744073709551615ull);
  // One above the largest 64-bit value: it must be rejected, not wrapped round to 0. A plus sign
  // is accepted above, while a minus sign or a space between digits is not.
  EXPECT_EQ(parseContentLength("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parseContentLength(""), std::nullopt);
  EXPECT_EQ(parseContentLength("-1"), std::nullopt);
  EXPECT_EQ(parseContentLength("1 2"), std::nullopt);
}

}  // namespace
}  // namespace pelmo::update
