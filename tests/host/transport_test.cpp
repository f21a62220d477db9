// The backend's side of the page bridge, with a recording bridge in place of the program's:
// document-start scripts, the "ipc" scheme (headers, bodies, replies from any thread) and the
// message channel.

#include <mutex>
#include <thread>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

class RecordingBridge : public host::PageBridge {
 public:
  std::vector<host::IpcRequest> requests;
  std::vector<std::string> messages;
  std::vector<std::string> webviewLabels;
  bool answerFromWorker = false;

  std::vector<std::string> documentStartScripts(const host::WebView& webview) override {
    return {"window.__injected = (window.__injected || 0) + 1;",
            "window.__label = " + Json(webview.label()).dump() + ";"};
  }

  void handleIpcRequest(std::shared_ptr<host::WebView> webview, host::IpcRequest request,
                        host::IpcReply reply) override {
    webviewLabels.push_back(webview ? webview->label() : "<none>");
    const std::string body = Json{{"size", request.body.size()}}.dump();
    requests.push_back(std::move(request));
    host::IpcResponse response;
    response.headers = {{"Content-Type", "application/json"},
                        {"Access-Control-Allow-Origin", "*"},
                        {"Access-Control-Expose-Headers", "Probe-Reply"},
                        {"Probe-Reply", "ok"}};
    response.body.assign(body.begin(), body.end());
    if (answerFromWorker) {
      std::thread([reply, response] { reply(response); }).detach();
    } else {
      reply(std::move(response));
    }
  }

  // "silent" is not answered; any other text comes back as the reply.
  void handleChannelMessage(std::shared_ptr<host::WebView>, std::string text, host::ChannelReply reply) override {
    messages.push_back(text);
    if (reply && text != "silent") reply(text);
  }

  void emit(std::string_view, const Json&, const host::EventTarget&) override {}
};

class Transport : public ::testing::Test {
 protected:
  void SetUp() override {
    TestHostOptions options;
    // The packaged pages' policy leaves "ipc:" out of connect-src; this page has none.
    options.config.settings.security.contentSecurityPolicy.reset();
    options.assets = std::make_shared<TestAssets>();
    options.assets->addHtml("/index.html",
                            "<!DOCTYPE html><title>transport</title>"
                            "<iframe srcdoc=\"<p>inner</p>\"></iframe>");
    options.bridge = [this](host::App&, const host::HostBuilder& builder) {
      key = builder.invokeKey();
      auto made = std::make_unique<RecordingBridge>();
      bridge = made.get();
      return made;
    };
    host = std::make_unique<TestHost>(std::move(options));
    ASSERT_TRUE(host->started()) << host->error();
    ASSERT_TRUE(host->waitForLoad());
  }

  // POSTs to the "ipc" scheme from the page; answers [status, reply header, body text].
  Result<Json> post(const std::string& bodyExpression, const std::string& contentType, bool withKey) {
    std::string headers = "{'Content-Type': " + Json(contentType).dump();
    if (withKey) headers += ", 'Probe-Key': " + Json(key).dump();
    headers += "}";
    return host->evaluate("const r = await fetch('ipc://localhost/plugin%3Aprobe%7Cdo', {method: 'POST', headers: " +
                          headers + ", body: " + bodyExpression +
                          "}); return [r.status, r.headers.get('Probe-Reply'), await r.text()];");
  }

  std::unique_ptr<TestHost> host;
  RecordingBridge* bridge = nullptr;
  std::string key;
};

TEST_F(Transport, DocumentStartScriptsRunOnceInTheMainFrameOnly) {
  EXPECT_EQ(host->evaluate("return window.__injected;").value(), 1);
  EXPECT_EQ(host->evaluate("return window.__label;").value(), "main");
  EXPECT_EQ(host->evaluate("return document.querySelector('iframe').contentWindow.__injected ?? null;").value(),
            nullptr);
}

TEST_F(Transport, AnIpcPostReachesTheBridgeWithItsHeadersAndBody) {
  auto reply = post("'{\"a\":1}'", "application/json", true);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, Json::parse(R"([200, "ok", "{\"size\":7}"])"));
  ASSERT_EQ(bridge->requests.size(), 1u);
  const auto& request = bridge->requests[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.uri, "ipc://localhost/plugin%3Aprobe%7Cdo");
  EXPECT_EQ(std::string(request.body.begin(), request.body.end()), "{\"a\":1}");
  ASSERT_NE(host::findHeader(request.headers, "Origin"), nullptr);
  EXPECT_EQ(*host::findHeader(request.headers, "Origin"), "pelmo-app://localhost");
  EXPECT_EQ(*host::findHeader(request.headers, "Probe-Key"), key);
  EXPECT_EQ(bridge->webviewLabels.at(0), "main");
}

// Bodies are read in slices of 256 KiB, about four to a turn of the loop; sizes around the
// slice and the turn, and one that takes several turns, arrive whole and in order.
TEST_F(Transport, BodiesOfEverySizeArriveWhole) {
  constexpr std::size_t kSlice = 256 * 1024;
  for (std::size_t size : {std::size_t{1}, kSlice - 1, kSlice, kSlice + 1, 4 * kSlice, 5 * kSlice + 1,
                           std::size_t{3 * 1024 * 1024 + 5}}) {
    SCOPED_TRACE(size);
    bridge->requests.clear();
    auto reply = post("Uint8Array.from({length: " + std::to_string(size) + "}, (_, i) => i % 251)",
                      "application/octet-stream", true);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->at(2), "{\"size\":" + std::to_string(size) + "}");
    ASSERT_EQ(bridge->requests.size(), 1u);
    const auto& body = bridge->requests[0].body;
    ASSERT_EQ(body.size(), size);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < size; ++i) wrong += body[i] != i % 251;
    EXPECT_EQ(wrong, 0u);
  }
}

struct UnreadBody {
  const char* name;
  const char* body;
  const char* contentType;
  bool withKey;
};

// Bodies the host must not read: without this run's key (any frame can send those, Blob
// bodies among them, and reading a Blob body aborts WebKit's UI process), or of a type the
// bridge does not take.
TEST_F(Transport, BodiesThatTheBridgeCannotHaveSentAreNotRead) {
  const UnreadBody cases[] = {
      {"text without the key", "'{\"a\":1}'", "application/json", false},
      {"a Blob without the key", "new Blob(['{\"a\":1}'], {type: 'application/json'})", "application/json", false},
      {"an untyped Blob", "new Blob(['abc'])", "", false},
      {"form data with the key", "'a=1'", "application/x-www-form-urlencoded", true},
  };
  for (const auto& c : cases) {
    bridge->requests.clear();
    auto reply = post(c.body, c.contentType, c.withKey);
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    EXPECT_EQ(reply->at(2), "{\"size\":0}") << c.name;
    ASSERT_EQ(bridge->requests.size(), 1u) << c.name;
  }
}

TEST_F(Transport, RepliesMayComeFromAnyThread) {
  bridge->answerFromWorker = true;
  auto reply = post("'{}'", "application/json", true);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->at(0), 200);
}

TEST_F(Transport, TheMessageChannelHandsTextToTheBridgeAndItsReplyBack) {
  auto replies = host->evaluate(R"(
    const channel = window.webkit.messageHandlers.pelmoIpc;
    const text = await channel.postMessage('{"cmd":"ñ€😀"}');
    const silent = await channel.postMessage('silent');
    return [text, silent === undefined];)");
  ASSERT_TRUE(replies.ok()) << replies.error();
  EXPECT_EQ(*replies, Json::parse(R"(["{\"cmd\":\"ñ€😀\"}", true])"));
  EXPECT_EQ(bridge->messages, (std::vector<std::string>{"{\"cmd\":\"ñ€😀\"}", "silent"}));
}

}  // namespace
}  // namespace pelmo::testing
