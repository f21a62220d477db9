// The page bridge in the real WebKitGTK web view: local pages of the content scheme and
// remote pages of a local HTTP server, both transports, admission, events, channels,
// resource ids, the safe transport and hostile requests.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include <pelmo/bridge/bridge.h>
#include <pelmo/bridge/channel.h>
#include <pelmo/bridge/resources.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

namespace pelmo::bridge {
namespace {

using pelmo::testing::TestHost;
using pelmo::testing::TestHostOptions;
using Json = host::Json;

const char* kProbePage = "<!doctype html><html><head><title>probe</title></head><body>probe</body></html>";
const char* kBlockedPage =
    "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"connect-src 'self'\">"
    "<title>blocked</title></head><body>blocked</body></html>";

const char* kRemoteFramePage = R"(<!doctype html><html><body><script>
(async () => {
  const report = { bridge: typeof window.__PELMO__, flag: typeof window.isPelmo, answered: [] };
  const guess = { 'Content-Type': 'application/json', 'Pelmo-Callback': '1', 'Pelmo-Error': '2',
                  'Pelmo-Invoke-Key': 'aaaaaaaaaaaaaaaaaaaa' };
  const attempts = [
    fetch('ipc://localhost/frame_probe', { method: 'POST', headers: guess, body: '{}' }).then(
        (r) => report.answered.push('ipc ' + r.status), () => report.answered.push('ipc failed')),
  ];
  try { parent.__PELMO__.invoke('frame_probe'); report.parent = 'reachable'; } catch (e) { report.parent = 'blocked'; }
  window.webkit.messageHandlers.pelmoIpc.postMessage(JSON.stringify(
      { cmd: 'frame_probe', callback: 1, error: 2, payload: {}, __PELMO_INVOKE_KEY__: 'aaaaaaaaaaaaaaaaaaaa' }));
  window.webkit.messageHandlers.pelmoIpc.postMessage(JSON.stringify({ cmd: 'frame_probe', callback: 1, error: 2 }));
  await Promise.race([Promise.all(attempts), new Promise((r) => setTimeout(r, 800))]);
  parent.postMessage(JSON.stringify(report), '*');
})();
</script></body></html>)";

struct Thing : host::Resource {};

// What the program-command handler of the test host saw.
struct Seen {
  std::mutex mutex;
  std::vector<Json> echoes;
  int frameProbes = 0;
  void echo(const Json& value) {
    std::lock_guard lock(mutex);
    echoes.push_back(value);
  }
};

Seen& seen() {
  static Seen instance;
  return instance;
}

bool handleTestCommand(host::Invocation& call) {
  const std::string& name = call.identifier;
  host::App* app = call.app;
  if (name == "echo") {
    if (auto* bytes = std::get_if<host::Bytes>(&call.payload)) {
      call.responder.resolveBytes(*bytes);
    } else {
      seen().echo(std::get<Json>(call.payload));
      call.responder.resolve(std::get<Json>(call.payload));
    }
    return true;
  }
  if (name == "transport") {
    call.responder.resolve(host::findHeader(call.headers, "Origin") ? "ipc" : "channel");
    return true;
  }
  if (name == "header") {
    const std::string* value = host::findHeader(call.headers, "X-Probe");
    call.responder.resolve(value ? Json(*value) : Json());
    return true;
  }
  if (name == "worker_echo") {
    app->spawn([payload = call.payload, responder = call.responder] { responder.answer({true, payload}); });
    return true;
  }
  if (name == "bytes_reply") {
    app->spawn([responder = call.responder] {
      host::Bytes bytes(1 << 20);
      for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
      responder.resolveBytes(std::move(bytes));
    });
    return true;
  }
  if (name == "stream") {
    auto channel = Channel::fromArg(call, "onEvent");
    if (!channel) {
      call.responder.reject(channel.error());
      return true;
    }
    // Small messages, and one of each kind just over the inline sizes.
    app->spawn([channel = *channel, responder = call.responder] {
      const auto& rules = config::kLinuxTarget.bridgeTransport;
      channel.send(Json{{"i", 0}, {"__proto__", 1}});
      channel.send(std::string(20000, 'x'));
      channel.sendBytes({1, 2, 3});
      host::Bytes big(static_cast<std::size_t>(rules.inlineBytesMax) + 1);
      for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i % 251);
      channel.sendBytes(std::move(big));
      channel.send(std::string(static_cast<std::size_t>(rules.inlineJsonMax), 'y'));
      channel.end();
      responder.resolve(nullptr);
    });
    return true;
  }
  if (name == "slow") {
    app->spawn([responder = call.responder] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      responder.resolve("late");
    });
    return true;
  }
  if (name == "make_resource") {
    call.responder.resolve(call.webview->resources().add(std::make_shared<Thing>()));
    return true;
  }
  if (name == "frame_probe") {
    std::lock_guard lock(seen().mutex);
    ++seen().frameProbes;
    call.responder.resolve(nullptr);
    return true;
  }
  return false;
}

std::string allowIpc(std::string csp) {
  const std::string from = "connect-src 'self'";
  auto at = csp.find(from);
  if (at != std::string::npos) csp.insert(at + from.size(), " ipc:");
  return csp;
}

// Member order does not matter where objects are compared.
nlohmann::json unordered(const Json& value) { return nlohmann::json::parse(value.dump()); }

std::string jsString(std::string_view text) { return Json(std::string(text)).dump(); }

// The Linux row's sizes: payloads up to these go over the message channel, larger ones over
// the "ipc" scheme.
const config::BridgeTransportRules& linuxRules() { return config::kLinuxTarget.bridgeTransport; }
// A JSON payload member large enough to send its call over the "ipc" scheme.
std::string schemeSized() { return "'x'.repeat(" + std::to_string(linuxRules().channelJsonMax) + ")"; }

class BridgeGui : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setUpSuite(nullptr); }

  // A host whose bridge follows `target` (null: this build's row), and the test server.
  static void setUpSuite(const config::TargetConstants* target) {
    server = new testhttp::Server();
    auto html = [](std::string body, testhttp::Headers extra = {}) {
      testhttp::Response response = testhttp::Response::text(200, std::move(body), "text/html");
      for (auto& header : extra) response.headers.push_back(header);
      return response;
    };
    server->route("/remote.html", html(kProbePage));
    server->route("/remote-blocked.html", html(kProbePage, {{"Content-Security-Policy", "connect-src 'self'"}}));
    server->route("/frame.html", html(kRemoteFramePage));
    // The frame comes from another origin than the page (localhost against 127.0.0.1).
    server->route("/frames.html",
                  html("<!doctype html><html><head><script>window.reports = [];"
                       "window.addEventListener('message', (e) => window.reports.push(e.data));</script></head>"
                       "<body><iframe src=\"http://localhost:" + std::to_string(server->port()) +
                       "/frame.html\"></iframe></body></html>"));
    host = makeHost(nullptr, target);
  }

  static TestHost* makeHost(std::shared_ptr<const config::AccessPolicy> policy,
                            const config::TargetConstants* target = nullptr) {
    TestHostOptions options;
    options.target = target;
    auto& security = options.config.settings.security;
    security.contentSecurityPolicy = allowIpc(security.contentSecurityPolicy.value_or(""));
    options.policy = std::move(policy);
    options.assets = pelmo::testing::TestAssets::withStartPage("http://127.0.0.1:9/");
    options.assets->addHtml("/probe.html", kProbePage);
    options.assets->addHtml("/blocked.html", kBlockedPage);
    options.configure = [](host::HostBuilder& builder) {
      invokeKey = builder.invokeKey();
      builder.setCommandHandler(handleTestCommand);
    };
    auto* made = new TestHost(std::move(options));
    EXPECT_TRUE(made->started()) << made->error();
    EXPECT_TRUE(made->waitForLoad());
    return made;
  }

  static void TearDownTestSuite() {
    delete host;
    host = nullptr;
    delete server;
    server = nullptr;
  }

  void open(const std::string& url) {
    int before = host->loadsFinished();
    host->navigate(url);
    ASSERT_TRUE(host->waitForLoad(before + 1)) << url;
  }
  void openLocal(std::string_view path = "/probe.html") { open("pelmo-app://localhost" + std::string(path)); }
  void openRemote(std::string_view path = "/remote.html") { open(server->baseUrl() + std::string(path)); }

  static Json run(const std::string& body, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto result = host->evaluate(body, timeout);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error());
    return result.ok() ? *result : Json();
  }

  // The settled outcome of one invoke: {"ok": value} or {"err": reason}.
  static Json invokeOutcome(const std::string& command, const std::string& payloadJs = "{}") {
    return run("return await window.__PELMO__.invoke(" + jsString(command) + ", " + payloadJs +
               ").then((v) => ({ ok: v }), (e) => ({ err: e }));");
  }

  static void expectRoundTrips(const std::string& page);

  static inline testhttp::Server* server = nullptr;
  static inline TestHost* host = nullptr;
  static inline std::string invokeKey;
};

TEST_F(BridgeGui, BridgeObjectShape) {
  openLocal();
  Json shape = run(R"(
    const b = window.__PELMO__;
    const d = Object.getOwnPropertyDescriptor(b, 'invoke');
    return {
      flag: window.isPelmo, flagWritable: Object.getOwnPropertyDescriptor(window, 'isPelmo').writable,
      invokeEnumerable: d.enumerable, invokeWritable: d.writable, pattern: b.__PELMO_PATTERN__.pattern,
      patternFrozen: Object.isFrozen(b.__PELMO_PATTERN__), path: b.plugins.path, metadata: b.metadata,
      file: b.convertFileSrc('/tmp/a b.png'), ipcFile: b.convertFileSrc('plugin:a|b', 'ipc'),
      delivery: typeof window.__internal_unstable_listeners_function_id__,
      internals: Object.keys(window.__PELMO_EVENT_INTERNALS__), ipcGlobal: typeof window.ipc.postMessage,
      keys: Object.keys(b) };)");
  EXPECT_EQ(shape["flag"], true);
  EXPECT_EQ(shape["flagWritable"], false);
  EXPECT_EQ(shape["invokeEnumerable"], false);
  EXPECT_EQ(shape["invokeWritable"], false);
  EXPECT_EQ(shape["pattern"], "brownfield");
  EXPECT_EQ(shape["patternFrozen"], true);
  EXPECT_EQ(unordered(shape["path"]), nlohmann::json::parse(R"({"sep":"/","delimiter":":"})"));
  EXPECT_EQ(unordered(shape["metadata"]), nlohmann::json::parse(R"({"currentWindow":{"label":"main"},"currentWebview":{"label":"main"}})"));
  EXPECT_EQ(shape["file"], "asset://localhost/%2Ftmp%2Fa%20b.png");
  EXPECT_EQ(shape["ipcFile"], "ipc://localhost/plugin%3Aa%7Cb");
  EXPECT_EQ(shape["delivery"], "function");
  EXPECT_EQ(shape["internals"], Json::array({"unregisterListener"}));
  EXPECT_EQ(shape["ipcGlobal"], "function");
  EXPECT_EQ(shape["keys"], Json::array({"plugins"}));
}

// The same values whichever path each call takes: JSON and bytes both ways, a large bytes
// answer, an answer from a worker, omitted payloads, a refusal, and a reply member named
// "__proto__" that stays a member.
void BridgeGui::expectRoundTrips(const std::string& page) {
  SCOPED_TRACE(page);
  Json json = run(R"(
    const b = window.__PELMO__;
    const value = await b.invoke('echo', { text: 'ñ€😀', n: 1.5, list: [1, null, true],
        map: new Map([['k', 2]]), bytes: new Uint8Array([0, 255]), buffer: new Uint8Array([7]).buffer,
        custom: { __PELMO_TO_IPC__() { return 'serialised'; } } });
    const bytes = await b.invoke('echo', new Uint8Array([0, 1, 2, 255]));
    const fromArray = await b.invoke('echo', [9, 8]);
    const big = await b.invoke('bytes_reply');
    const view = new Uint8Array(big);
    let same = view.length === 1048576;
    for (let i = 0; same && i < view.length; i++) same = view[i] === ((i * 7) & 255);
    const worker = await b.invoke('worker_echo', { w: 1 });
    const omitted = [await b.invoke('echo'), await b.invoke('echo', undefined, { headers: { 'X-A': '1' } })];
    const refused = await b.invoke('nope').catch((e) => e);
    const proto = await b.invoke('echo', JSON.parse('{"__proto__":{"x":1},"list":[{"__proto__":2}]}'));
    // Records of text, numbers, booleans and null are written without the replacer; a getter,
    // a serialiser that is not enumerable or an own toJSON sends the record the long way.
    const flat = await b.invoke('echo', { s: 'ñ€😀', n: NaN, t: true, z: null, big: 1e300 });
    let getterCalls = 0;
    const withGetter = await b.invoke('echo', { get g() { getterCalls++; return 1; }, a: 'x' });
    const hidden = { a: 1 };
    Object.defineProperty(hidden, '__PELMO_TO_IPC__', { value: () => 'hidden serialiser' });
    const serialised = await b.invoke('echo', hidden);
    const ownToJson = await b.invoke('echo', { a: 1, toJSON() { return new Map([['m', 3]]); } });
    return { value, bytes: Array.from(new Uint8Array(bytes)), fromArray: Array.from(new Uint8Array(fromArray)),
             isBuffer: bytes instanceof ArrayBuffer, same, worker, omitted, refused, proto: JSON.stringify(proto),
             plainPrototype: Object.getPrototypeOf(proto) === Object.prototype,
             flat, withGetter, getterCalls, serialised, ownToJson };)");
  EXPECT_EQ(unordered(json["value"]), nlohmann::json::parse(R"({"text":"ñ€😀","n":1.5,"list":[1,null,true],"map":{"k":2},)"
                                       R"("bytes":[0,255],"buffer":[7],"custom":"serialised"})"));
  EXPECT_EQ(json["bytes"], Json::array({0, 1, 2, 255}));
  EXPECT_EQ(json["fromArray"], Json::array({9, 8}));
  EXPECT_EQ(json["isBuffer"], true);
  EXPECT_EQ(json["same"], true);
  EXPECT_EQ(json["worker"], Json({{"w", 1}}));
  EXPECT_EQ(json["omitted"], Json::parse("[{}, {}]"));
  EXPECT_EQ(json["refused"], "Command nope not found");
  EXPECT_EQ(json["proto"], R"({"__proto__":{"x":1},"list":[{"__proto__":2}]})");
  EXPECT_EQ(json["plainPrototype"], true);
  EXPECT_EQ(unordered(json["flat"]), nlohmann::json::parse(R"({"s":"ñ€😀","n":null,"t":true,"z":null,"big":1e300})"));
  EXPECT_EQ(unordered(json["withGetter"]), nlohmann::json::parse(R"({"g":1,"a":"x"})"));
  EXPECT_EQ(json["getterCalls"], 1);
  EXPECT_EQ(json["serialised"], "hidden serialiser");
  EXPECT_EQ(unordered(json["ownToJson"]), nlohmann::json::parse(R"({"m":3})"));
}

TEST_F(BridgeGui, RoundTripsGiveTheSameValuesOnEveryPath) {
  for (const char* page : {"/probe.html", "/blocked.html"}) {
    openLocal(page);
    expectRoundTrips(page);
  }
}

// Below the channel sizes a call takes the message channel from the first call, above them
// the scheme; the kinds have sizes of their own.
TEST_F(BridgeGui, EachCallTakesThePathOfItsKindAndSize) {
  openLocal();
  const std::string n = std::to_string(linuxRules().channelJsonMax), m = std::to_string(linuxRules().channelBytesMax);
  Json via = run("const n = " + n + ", m = " + m + R"(;
    const b = window.__PELMO__;
    const json = (chars) => ({ s: 'x'.repeat(chars - '{"s":""}'.length) });
    return [await b.invoke('transport'), await b.invoke('transport', json(n)), await b.invoke('transport', json(n + 1)),
            await b.invoke('transport', new Uint8Array(m)), await b.invoke('transport', new Uint8Array(m + 1)),
            await b.invoke('transport', Array.from({ length: m + 1 }, () => 1)),
            // The caller's headers reach the command on both paths.
            await b.invoke('header', {}, { headers: { 'X-Probe': 'small' } }),
            await b.invoke('header', json(n + 1), { headers: new Headers({ 'X-Probe': 'large' }) })];)");
  EXPECT_EQ(via, Json::parse(R"(["channel", "channel", "ipc", "channel", "ipc", "ipc", "small", "large"])"));
}

TEST_F(BridgeGui, RemotePageGetsRefusalsOverBothTransports) {
  openRemote();
  EXPECT_EQ(invokeOutcome("transport"), Json({{"err", "Command transport not allowed by ACL"}}));
  EXPECT_EQ(invokeOutcome("transport", "{ pad: " + schemeSized() + " }"),
            Json({{"err", "Command transport not allowed by ACL"}}));
  openRemote("/remote-blocked.html");
  EXPECT_EQ(invokeOutcome("echo", "{ pad: " + schemeSized() + " }"), Json({{"err", "Command echo not allowed by ACL"}}));
  EXPECT_EQ(invokeOutcome("plugin:event|listen", "{event: 'a', target: {kind: 'Any'}, handler: 1}"),
            Json({{"err", "Command plugin:event|listen not allowed by ACL"}}));
}

TEST_F(BridgeGui, BlockedSchemeFallsBackToTheMessageChannelAfterOneWarningAndStays) {
  openLocal("/blocked.html");
  Json json = run("const pad = " + schemeSized() + R"(;
    const b = window.__PELMO__;
    const first = await b.invoke('transport', { pad });
    const many = await Promise.all([1, 2, 3].map((i) => b.invoke('echo', { i, pad })));
    const bytes = await b.invoke('echo', new Uint8Array(1 << 20).fill(5));
    const last = await b.invoke('transport', { pad });
    return { first, many: many.map((m) => m.i), bytes: new Uint8Array(bytes).filter((v) => v === 5).length, last };)");
  EXPECT_EQ(json["first"], "channel");
  EXPECT_EQ(json["many"], Json::parse("[1, 2, 3]"));
  EXPECT_EQ(json["bytes"], 1 << 20);
  EXPECT_EQ(json["last"], "channel");
}

// Installs `first` ahead of the bridge's own document-start scripts of the main web view.
void injectAheadOfTheBridge(TestHost& host, const std::string& first) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(host.webView());
  webkit_user_content_manager_remove_all_scripts(manager);
  std::vector<std::string> sources;
  if (!first.empty()) sources.push_back(first);
  auto webview = host.app().webview("main");
  for (auto& script : host.native().bridge()->documentStartScripts(*webview)) sources.push_back(std::move(script));
  for (const auto& source : sources) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
}

TEST_F(BridgeGui, BlockedSchemeWarnsOncePerPageLoad) {
  // A console spy that runs before the bridge, so the transport keeps it as console.warn.
  injectAheadOfTheBridge(*host, "window.__warnings = []; { const warn = console.warn;"
                                " console.warn = function (...a) { window.__warnings.push(a.join(' ')); return warn.apply(this, a); }; }");
  for (int load = 0; load < 2; ++load) {
    openLocal("/blocked.html");
    Json json = run("const pad = " + schemeSized() + R"(;
      const b = window.__PELMO__;
      const first = await Promise.all([1, 2, 3].map(() => b.invoke('transport', { pad })));
      const later = [];
      for (let i = 0; i < 3; i++) later.push(await b.invoke('transport'));
      return { via: first.concat(later), warnings: window.__warnings };)");
    EXPECT_EQ(json["via"], Json::array({"channel", "channel", "channel", "channel", "channel", "channel"}));
    ASSERT_EQ(json["warnings"].size(), 1u) << json.dump();
    EXPECT_NE(json["warnings"][0].get<std::string>().find("the ipc scheme is blocked on this page"), std::string::npos);
  }
  openLocal();
  EXPECT_EQ(run("await window.__PELMO__.invoke('transport', { pad: " + schemeSized() + " }); return window.__warnings;"),
            Json::array());
  injectAheadOfTheBridge(*host, "");
}

// A channel call's answer that comes after the page has started another document reaches that
// document's runCallback, which only warns (with the scheme open, and after it failed).
TEST_F(BridgeGui, ReplyAfterAReloadOnlyWarns) {
  injectAheadOfTheBridge(*host, "window.__warnings = []; { const warn = console.warn;"
                                " console.warn = function (...a) { window.__warnings.push(a.join(' ')); return warn.apply(this, a); }; }");
  for (const char* page : {"/probe.html", "/blocked.html"}) {
    SCOPED_TRACE(page);
    openLocal(page);
    int before = host->loadsFinished();
    run("window.__PELMO__.invoke('slow'); setTimeout(() => location.reload(), 0);");
    ASSERT_TRUE(host->waitForLoad(before + 1));
    Json warnings = run(R"(
      for (let i = 0; i < 40 && !window.__warnings.some((w) => w.includes("Couldn't find callback id")); i++)
        await new Promise((r) => setTimeout(r, 50));
      return window.__warnings;)");
    bool found = false;
    for (const auto& warning : warnings) found = found || warning.get<std::string>().find("Couldn't find callback id") != std::string::npos;
    EXPECT_TRUE(found) << warnings.dump();
  }
  injectAheadOfTheBridge(*host, "");
}

TEST_F(BridgeGui, CallsMadeBeforeTheTransportExistsAreSentOnceItDoesInOrder) {
  openLocal();
  auto webview = host->app().webview("main");
  ASSERT_TRUE(webview);
  auto scripts = host->native().bridge()->documentStartScripts(*webview);
  ASSERT_GE(scripts.size(), 4u);
  {
    std::lock_guard lock(seen().mutex);
    seen().echoes.clear();
  }
  Json json = run("const bridgeObject = " + jsString(scripts[0]) + ", transport = " + jsString(scripts[1]) +
                  ", core = " + jsString(scripts[3]) + R"(;
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>frame</p>';
    const loaded = new Promise((resolve) => (frame.onload = resolve));
    document.body.appendChild(frame);
    await loaded;
    const w = frame.contentWindow;
    w.eval(bridgeObject);
    w.eval(core);
    const settled = [];
    const calls = [0, 1, 2, 3].map((i) => w.__PELMO__.invoke('echo', { queued: i }).then((v) => settled.push(v.queued)));
    await new Promise((resolve) => setTimeout(resolve, 160));
    const beforeTransport = settled.length;
    w.eval(transport);
    await Promise.all(calls);
    return { beforeTransport, settled };)");
  EXPECT_EQ(json["beforeTransport"], 0);
  EXPECT_EQ(json["settled"], Json::array({0, 1, 2, 3}));
  std::lock_guard lock(seen().mutex);
  ASSERT_EQ(seen().echoes.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(seen().echoes[i], Json({{"queued", i}}));
}

TEST_F(BridgeGui, MalformedRequestsGetTheirReplies) {
  openLocal();
  const std::string key = jsString(invokeKey);
  Json replies = run("const key = " + key + R"(;
    const good = { 'Content-Type': 'application/json', 'Pelmo-Callback': '1', 'Pelmo-Error': '2', 'Pelmo-Invoke-Key': key };
    const without = (name) => { const h = { ...good }; delete h[name]; return h; };
    const cases = [
      ['GET', {}, undefined], ['OPTIONS', {}, undefined],
      ['POST', { ...good, 'Content-Type': 'json' }, '{}'],
      ['POST', without('Pelmo-Invoke-Key'), '{}'],
      ['POST', { ...good, 'Pelmo-Invoke-Key': 'k\u00e9y' }, '{}'],
      ['POST', without('Pelmo-Callback'), '{}'],
      ['POST', { ...good, 'Pelmo-Callback': 'one' }, '{}'],
      ['POST', without('Pelmo-Error'), '{}'],
      ['POST', { ...good, 'Pelmo-Error': '-2' }, '{}'],
      ['POST', { ...good, 'Pelmo-Error': '\u00ff' }, '{}'],
      ['POST', good, '{"a":'],
      ['POST', { ...good, 'Content-Type': 'text/plain' }, 'hi'],
    ];
    const out = [];
    for (const [method, headers, body] of cases) {
      const r = await fetch('ipc://localhost/echo', { method, headers, body });
      out.push([r.status, await r.text()]);
    }
    return out;)");
  ASSERT_EQ(replies.size(), 12u);
  EXPECT_EQ(replies[0], Json::parse(R"([405, "only POST and OPTIONS are allowed"])"));
  EXPECT_EQ(replies[1], Json::parse(R"([200, ""])"));
  const char* texts[] = {"unknown content type",
                         "missing Pelmo-Invoke-Key header",
                         "Pelmo invoke key header value must be a string",
                         "missing Pelmo-Callback header",
                         "Pelmo callback header value must be a numeric string",
                         "missing Pelmo-Error header",
                         "Pelmo error header value must be a numeric string",
                         "Pelmo error header value must be a string",
                         nullptr,
                         "content type text/plain is not implemented"};
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(replies[i + 2][0], 500) << i;
    if (texts[i]) EXPECT_EQ(replies[i + 2][1], texts[i]) << i;
  }
  EXPECT_EQ(replies[10][1].get<std::string>().rfind("parse error at line 1, column 6", 0), 0u) << replies[10][1];

  // An opaque origin (a sandboxed frame) sends "Origin: null".
  Json sandboxed = run("const key = " + key + R"(;
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>fetch('ipc://localhost/echo', { method: 'POST', body: '{}', headers: {
        'Content-Type': 'application/json', 'Pelmo-Callback': '1', 'Pelmo-Error': '2', 'Pelmo-Invoke-Key': ${JSON.stringify(key)} } })
      .then(async (r) => parent.postMessage([r.status, await r.text()], '*'), (e) => parent.postMessage(['failed', String(e)], '*'));<\/script>`;
    const answer = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
    document.body.appendChild(frame);
    return await answer;)");
  EXPECT_EQ(sandboxed, Json::parse(R"([500, "Origin header is not a valid URL"])"));
}

// On both paths: an "ipc" request stays pending, a channel message gets nothing back, and each
// writes one line.
TEST_F(BridgeGui, WrongKeyIsNeverAnsweredAndLoggedOnceWithoutKeys) {
  openLocal();
  const std::string wrong = "0000000000wrongkey00";
  ::testing::internal::CaptureStderr();
  Json json = run("const wrong = " + jsString(wrong) + R"(;
    const headers = { 'Content-Type': 'application/json', 'Pelmo-Callback': '1', 'Pelmo-Error': '2', 'Pelmo-Invoke-Key': wrong };
    const request = fetch('ipc://localhost/echo', { method: 'POST', headers, body: '{}' }).then(() => 'answered', () => 'failed');
    const pending = new Promise((r) => setTimeout(() => r('pending'), 1000));
    const message = { cmd: 'echo', callback: 1, error: 2, payload: {}, options: { customProtocolIpcBlocked: false },
                      __PELMO_INVOKE_KEY__: wrong };
    const reply = await window.webkit.messageHandlers.pelmoIpc.postMessage(JSON.stringify(message));
    return [await Promise.race([request, pending]), reply === undefined];)");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(json, Json::parse(R"(["pending", true])"));
  std::size_t lines = 0;
  std::istringstream stream(err);
  for (std::string line; std::getline(stream, line);) {
    if (line.find("invoke key") != std::string::npos) ++lines;
  }
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_EQ(err.find(wrong), std::string::npos);
  EXPECT_EQ(err.find(invokeKey), std::string::npos);
}

TEST_F(BridgeGui, FramesWithoutTheKeyGetNothingAnswered) {
  {
    std::lock_guard lock(seen().mutex);
    seen().frameProbes = 0;
  }
  host->navigate("about:blank");
  host->pump(std::chrono::milliseconds(200));
  int before = host->loadsFinished();
  Json report;
  host->navigate(server->baseUrl() + "/frames.html");
  ASSERT_TRUE(host->waitForLoad(before + 1));
  report = run(R"(
    while (window.reports.length === 0) await new Promise((r) => setTimeout(r, 50));
    return JSON.parse(window.reports[0]);)");
  EXPECT_EQ(report["bridge"], "undefined");
  EXPECT_EQ(report["flag"], "undefined");
  EXPECT_EQ(report["parent"], "blocked");
  EXPECT_EQ(report["answered"], Json::array());  // the ipc request stays pending
  host->pump(std::chrono::milliseconds(300));
  std::lock_guard lock(seen().mutex);
  EXPECT_EQ(seen().frameProbes, 0);
}

TEST_F(BridgeGui, EveryGrantedIdentifierAndProgramCommandIsRefusedToTheRemotePage) {
  auto policy = config::buildAccessPolicy();
  ASSERT_TRUE(policy.ok());
  Json identifiers = Json::array();
  for (const auto& [identifier, grants] : policy->allowed()) identifiers.push_back(identifier);
  ASSERT_GE(identifiers.size(), 119u);
  for (const char* program : {"get_app_info", "print_receipt", "open_external_url", "open_cash_drawer"}) {
    identifiers.push_back(program);
  }
  openRemote();
  // Each over the message channel (small) and over the scheme (bytes too large for the channel).
  Json outcomes = run("const ids = " + identifiers.dump() + ", large = " + std::to_string(linuxRules().channelBytesMax + 1) + R"(;
    const refusals = (payload) => Promise.all(ids.map((id) => window.__PELMO__.invoke(id, payload).then(() => 'resolved', (e) => e)));
    return [await refusals({}), await refusals(new Uint8Array(large))];)");
  ASSERT_EQ(outcomes.size(), 2u);
  for (const Json& path : outcomes) {
    ASSERT_EQ(path.size(), identifiers.size());
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      EXPECT_EQ(path[i], "Command " + identifiers[i].get<std::string>() + " not allowed by ACL");
    }
  }
}

TEST_F(BridgeGui, LocalAdmissionEdges) {
  openLocal();
  EXPECT_EQ(invokeOutcome("get_app_info_nope"), Json({{"err", "Command get_app_info_nope not found"}}));
  EXPECT_EQ(invokeOutcome("plugin:dialog"), Json({{"err", "Command plugin:dialog not allowed by ACL"}}));
  EXPECT_EQ(invokeOutcome("plugin:notification|show"), Json({{"err", "Command show not found"}}));
}

TEST_F(BridgeGui, EventsByTarget) {
  openLocal();
  Json listening = run(R"(
    const b = window.__PELMO__;
    window.got = [];
    const targets = { any: { kind: 'Any' }, main: { kind: 'Window', label: 'main' }, other: { kind: 'Window', label: 'other' },
                      app: { kind: 'App' }, both: { kind: 'WebviewWindow', label: 'main' } };
    window.ids = {};
    for (const [name, target] of Object.entries(targets)) {
      const handler = b.transformCallback((e) => window.got.push([name, e.event, e.payload, e.id === window.ids[name]]));
      window.ids[name] = await b.invoke('plugin:event|listen', { event: 'ping', target, handler });
    }
    const bad = await b.invoke('plugin:event|emit', { event: 'has blank' }).catch((e) => e);
    await b.invoke('plugin:event|emit', { event: 'ping', payload: JSON.parse('{"n":1,"__proto__":3}') });
    await new Promise((r) => setTimeout(r, 100));
    return { bad, table: Object.keys(window.__internal_unstable_listeners_object_id__.ping).length,
             payload: JSON.stringify(window.got[0][2]) };)");
  EXPECT_EQ(listening["bad"],
            "invalid args `event` for command `emit`: Event name must include only alphanumeric characters, `-`, `/`, "
            "`:` and `_`.");
  EXPECT_EQ(listening["table"], 0);  // the entries are non-enumerable
  EXPECT_EQ(listening["payload"], R"({"n":1,"__proto__":3})");
  auto names = [](const Json& got) {
    std::set<std::string> out;
    for (const auto& entry : got) {
      EXPECT_EQ(entry[3], true);
      out.insert(entry[0].get<std::string>());
    }
    return out;
  };
  EXPECT_EQ(names(run("const g = window.got; window.got = []; return g;")),
            (std::set<std::string>{"any", "main", "other", "app", "both"}));

  run("await window.__PELMO__.invoke('plugin:event|emit_to', { target: { kind: 'Window', label: 'main' }, event: 'ping', payload: 2 });"
      "await new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(names(run("const g = window.got; window.got = []; return g;")), (std::set<std::string>{"any", "main", "both"}));

  host->app().emit("ping", Json{{"native", true}}, host::EventTarget{host::EventTarget::Kind::App, ""});
  host->pump(std::chrono::milliseconds(150));
  Json got = run("const g = window.got; window.got = []; return g;");
  EXPECT_EQ(names(got), (std::set<std::string>{"any", "app"}));
  EXPECT_EQ(got[0][2], Json({{"native", true}}));

  run("await window.__PELMO__.invoke('plugin:event|unlisten', { event: 'ping', eventId: window.ids.any });"
      "window.__PELMO_EVENT_INTERNALS__.unregisterListener('ping', window.ids.both);"
      "await window.__PELMO__.invoke('plugin:event|emit', { event: 'ping' });"
      "await new Promise((r) => setTimeout(r, 100));");
  EXPECT_EQ(names(run("const g = window.got; window.got = []; return g;")), (std::set<std::string>{"main", "other", "app"}));
}

const char* kStreamScript = R"(
  const b = window.__PELMO__;
  const messages = [];
  let resolveEnd;
  const ended = new Promise((r) => (resolveEnd = r));
  const id = b.transformCallback((m) => { messages.push(m); if (m.end) resolveEnd(); });
  const answer = await b.invoke('stream', { onEvent: '__CHANNEL__:' + id });
  await ended;
  while (messages.length < 6) await new Promise((r) => setTimeout(r, 20));
  messages.sort((a, c) => a.index - c.index);
  const bytes = (m) => Array.from(new Uint8Array(m));
  const big = new Uint8Array(messages[3].message);
  let bigOk = big.length === bigSize;
  for (let i = 0; bigOk && i < big.length; i++) bigOk = big[i] === i % 251;
  return { answer, indexes: messages.map((m) => m.index), first: JSON.stringify(messages[0].message),
           second: messages[1].message.length, third: bytes(messages[2].message), bigOk,
           fifth: messages[4].message.length, end: messages[5].end, fetches: window.__fetches,
           bad: await b.invoke('stream', { onEvent: 'nope' }).catch((e) => e) };)";

// Messages over the inline sizes are fetched, and arrive whole in index order with the others;
// on a page whose scheme has failed they are all evaluated (nothing is fetched).
TEST_F(BridgeGui, ChannelsDeliverInlineAndFetchedMessagesInIndexOrder) {
  // Counts the page's fetches of channel data, ahead of the bridge, which keeps this fetch.
  injectAheadOfTheBridge(*host, "window.__fetches = 0; { const f = window.fetch; window.fetch = function (url, ...a) {"
                                " if (String(url).includes('fetch_channel_data')) window.__fetches++;"
                                " return f.call(this, url, ...a); }; }");
  const auto& rules = linuxRules();
  for (const char* page : {"/probe.html", "/blocked.html"}) {
    SCOPED_TRACE(page);
    openLocal(page);
    bool blocked = std::string(page) == "/blocked.html";
    // On the blocked page a call large enough for the scheme fails there first.
    if (blocked) run("await window.__PELMO__.invoke('echo', { pad: " + schemeSized() + " });");
    Json json = run("const bigSize = " + std::to_string(rules.inlineBytesMax + 1) + ";" + kStreamScript);
    EXPECT_EQ(json["answer"], nullptr);
    EXPECT_EQ(json["indexes"], Json::array({0, 1, 2, 3, 4, 5}));
    // Stringified in the page: handing the object itself back to the test would lose the
    // "__proto__" member on the way.
    EXPECT_EQ(Json::parse(json["first"].get<std::string>()), Json({{"i", 0}, {"__proto__", 1}}));
    EXPECT_EQ(json["second"], 20000);
    EXPECT_EQ(json["third"], Json::array({1, 2, 3}));
    EXPECT_EQ(json["bigOk"], true);
    EXPECT_EQ(json["fifth"], rules.inlineJsonMax);
    EXPECT_EQ(json["end"], true);
    EXPECT_EQ(json["fetches"], blocked ? 0 : 2);
    EXPECT_EQ(json["bad"], "invalid args `onEvent` for command `stream`: invalid channel string");
  }
  injectAheadOfTheBridge(*host, "");
}

TEST_F(BridgeGui, ResourceIdsAreReleasedThenInvalid) {
  openLocal();
  Json json = run(R"(
    const b = window.__PELMO__;
    const rid = await b.invoke('make_resource');
    const closed = await b.invoke('plugin:resources|close', { rid });
    const again = await b.invoke('plugin:resources|close', { rid }).catch((e) => e);
    return { rid, closed, again };)");
  EXPECT_EQ(json["closed"], nullptr);
  EXPECT_EQ(json["again"], "The resource id " + json["rid"].dump() + " is invalid.");
}

TEST_F(BridgeGui, TenThousandConcurrentInvokesSettleExactlyOnce) {
  for (const char* page : {"/probe.html", "/blocked.html"}) {
    openLocal(page);
    Json json = run("const bytesOverChannel = " + std::to_string(linuxRules().channelBytesMax) + R"(;
      const b = window.__PELMO__;
      const settled = new Map();
      const calls = [];
      // Odd calls are JSON answered from a worker; even ones bytes, every fourth large enough for
      // the scheme.
      for (let i = 0; i < 10000; i++) {
        const mark = (kind) => (v) => settled.set(i, (settled.get(i) || []).concat([[kind, i % 2 ? v.value : v]]));
        const bytes = new Uint8Array(i % 4 ? 1 : bytesOverChannel + 1).fill(i & 255);
        const call = i % 2 ? b.invoke('worker_echo', { value: i }) : b.invoke('echo', bytes);
        calls.push(call.then(mark('ok'), mark('err')));
      }
      await Promise.all(calls);
      await new Promise((r) => setTimeout(r, 200));
      let exactlyOnce = 0, right = 0;
      for (let i = 0; i < 10000; i++) {
        const s = settled.get(i) || [];
        if (s.length === 1) exactlyOnce++;
        if (s.length && s[0][0] === 'ok') {
          const v = s[0][1];
          if (i % 2 ? v === i : new Uint8Array(v)[0] === (i & 255)) right++;
        }
      }
      return { exactlyOnce, right, callbacks: Object.keys(b.callbacks).length };)",
                    std::chrono::seconds(120));
    EXPECT_EQ(json["exactlyOnce"], 10000) << page;
    EXPECT_EQ(json["right"], 10000) << page;
    EXPECT_EQ(json["callbacks"], 0) << page;
  }
}

TEST_F(BridgeGui, ReplacedBuiltInsNeverSeeTheKey) {
  for (const char* page : {"/probe.html", "/blocked.html"}) {
    openLocal(page);
    Json json = run("const pad = " + schemeSized() + R"(;
      const seen = [];
      const OrigHeaders = Headers, origStringify = JSON.stringify, origFetch = window.fetch;
      const dump = (x) => {
        try {
          if (x instanceof OrigHeaders) return origStringify([...x.entries()]);
          if (typeof x === 'string') return x;
          return origStringify(x, (k, v) => (v instanceof OrigHeaders ? [...v.entries()] : v));
        } catch (e) { return String(x); }
      };
      let busy = false;
      const log = (...a) => {
        if (busy) return;
        busy = true;
        try { a.forEach((x) => seen.push(dump(x))); } finally { busy = false; }
      };
      window.fetch = function (...a) { log(...a); return origFetch.apply(this, a); };
      window.Headers = class extends OrigHeaders { constructor(i) { log(i); super(i); } };
      for (const m of ['set', 'append', 'get', 'forEach', 'entries']) {
        const orig = OrigHeaders.prototype[m];
        OrigHeaders.prototype[m] = function (...a) { log(this, ...a); return orig.apply(this, a); };
      }
      JSON.stringify = function (...a) { log(...a); return origStringify.apply(this, a); };
      for (const name of ['signal', 'headers', 'body', 'method', 'toJSON', 'then', 'mode', 'credentials', 'cache',
                          'redirect', 'referrer', 'integrity', 'keepalive', 'window', 'duplex', 'priority']) {
        Object.defineProperty(Object.prototype, name, { configurable: true, get() { log(this); return undefined; } });
      }
      const origThen = Promise.prototype.then;
      Promise.prototype.then = function (...a) { log(this); return origThen.apply(this, a); };
      const handler = window.webkit.messageHandlers.pelmoIpc;
      try { const post = handler.postMessage; handler.postMessage = function (m) { log(m); return post.call(this, m); }; } catch (e) {}
      const origPost = window.ipc.postMessage;
      const results = [];
      results.push(await window.__PELMO__.invoke('echo', { value: 1 }, { headers: { 'X-Extra': 'e' } }));
      results.push(await window.__PELMO__.invoke('transport'));
      results.push(await window.__PELMO__.invoke('echo', { value: 2, pad }, { headers: { 'X-Extra': 'e' } }));
      results.push(await window.__PELMO__.invoke('transport', { pad }));
      results.push(new Uint8Array(await window.__PELMO__.invoke('echo', new Uint8Array([4, 5]))).join());
      for (const name of ['signal', 'headers', 'body', 'method', 'toJSON', 'then', 'mode', 'credentials', 'cache',
                          'redirect', 'referrer', 'integrity', 'keepalive', 'window', 'duplex', 'priority']) {
        delete Object.prototype[name];
      }
      Promise.prototype.then = origThen;
      JSON.stringify = origStringify;
      return { results, seen: seen.join('\n'), own: Object.getOwnPropertyNames(window.__PELMO__).map(
          (n) => { const v = window.__PELMO__[n]; try { return typeof v === 'function' ? String(v) : origStringify(v); } catch (e) { return typeof v; } }).join('\n') };)");
    ASSERT_TRUE(json.is_object()) << page;
    EXPECT_EQ(json["results"][0], Json({{"value", 1}})) << page;
    EXPECT_EQ(json["results"][1], "channel") << page;
    EXPECT_EQ(json["results"][2]["value"], 2) << page;
    EXPECT_EQ(json["results"][3], std::string(page) == "/probe.html" ? "ipc" : "channel") << page;
    EXPECT_EQ(json["results"][4], "4,5") << page;
    EXPECT_EQ(json["seen"].get<std::string>().find(invokeKey), std::string::npos) << page;
    EXPECT_EQ(json["own"].get<std::string>().find(invokeKey), std::string::npos) << page;
  }
}

TEST_F(BridgeGui, WindowPrintFallsBackToTheWebViewsOwnPrinting) {
  static int prints = 0;
  prints = 0;
  gulong handler = g_signal_connect(host->webView(), "print",
                                    G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                                      ++prints;
                                      return TRUE;  // handled: no dialog
                                    }),
                                    nullptr);
  openLocal();
  run("await window.print();");
  host->pump(std::chrono::milliseconds(200));
  EXPECT_EQ(prints, 1);
  openRemote();
  run("await window.print();");
  host->pump(std::chrono::milliseconds(200));
  EXPECT_EQ(prints, 2);
  g_signal_handler_disconnect(host->webView(), handler);
}

TEST_F(BridgeGui, MalformedChannelMessageGoesToTheConsole) {
  openLocal();
  Json json = run(R"(
    const errors = [];
    console.error = (...a) => errors.push(a.join(' '));
    window.ipc.postMessage('{not json');
    await new Promise((r) => setTimeout(r, 200));
    return errors;)");
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0].get<std::string>().rfind("parse error at line 1, column ", 0), 0u) << json[0];
}

TEST_F(BridgeGui, HostileRequestsNeitherCrashNorHang) {
  openLocal();
  const std::string key = jsString(invokeKey);
  Json json = run("const key = " + key + R"(;
    // Answered requests get a long wait (a loaded machine parses the large bodies slowly); the
    // one with a wrong key is expected to stay pending, which a short wait shows.
    const send = (headers, body, method = 'POST', wait = 30000) =>
      Promise.race([fetch('ipc://localhost/echo', { method, headers, body }).then((r) => r.status, () => 'failed'),
                    new Promise((r) => setTimeout(() => r('pending'), wait))]);
    const base = { 'Pelmo-Callback': '1', 'Pelmo-Error': '2' };
    const huge = new Uint8Array(64 * 1024 * 1024);
    const out = [];
    out.push(await send({ ...base, 'Content-Type': 'application/json' }, new Blob(['{}'])));
    out.push(await send({ ...base, 'Content-Type': 'application/json', 'Pelmo-Invoke-Key': 'x' }, new Blob(['{}']), 'POST', 1500));
    out.push(await send({ ...base }, new Blob([huge])));
    const form = new FormData(); form.append('a', new Blob(['x']));
    out.push(await send({ ...base, 'Pelmo-Invoke-Key': key }, form));
    out.push(await send({ ...base, 'Pelmo-Invoke-Key': key }, new URLSearchParams('a=1')));
    out.push(await send({ ...base, 'Content-Type': 'application/octet-stream', 'Pelmo-Invoke-Key': key }, huge));
    out.push(await send({ ...base, 'Content-Type': 'application/json', 'Pelmo-Invoke-Key': key }, '['.repeat(1 << 20)));
    out.push(await send({ ...base, 'Content-Type': 'application/json', 'Pelmo-Invoke-Key': key },
                        '{' + Array.from({ length: 200000 }, (_, i) => `"k${i}":${i}`).join(',') + '}'));
    out.push(await send({ ...base, 'Content-Type': 'application/json', 'Pelmo-Invoke-Key': key }, '\u0000\uffff'));
    out.push(await send({}, 'x', 'PATCH'));
    // A Blob dressed up as an ArrayBuffer, through the bridge's own transport.
    const disguised = new Blob(['{}']);
    Object.setPrototypeOf(disguised, ArrayBuffer.prototype);
    out.push(await window.__PELMO__.invoke('echo', disguised).then((v) => new Uint8Array(v).length, (e) => e));
    const frame = document.createElement('iframe');
    frame.srcdoc = `<script>fetch('ipc://localhost/echo', { method: 'POST', body: new Blob(['{}']),
        headers: { 'Content-Type': 'application/json' } }).catch(() => {});<\/script>`;
    document.body.appendChild(frame);
    await new Promise((r) => setTimeout(r, 300));
    out.push(await window.__PELMO__.invoke('echo', { alive: true }));
    return out;)",
                  std::chrono::seconds(240));
  ASSERT_TRUE(json.is_array());
  ASSERT_EQ(json.size(), 12u);
  // A request with a wrong key stays unanswered by design; every other one is answered.
  for (std::size_t i = 0; i < 11; ++i) {
    if (i == 1) EXPECT_EQ(json[i], "pending") << json.dump();
    else EXPECT_NE(json[i], "pending") << i << " " << json.dump();
  }
  EXPECT_EQ(json[10], 0);  // sent as the bytes of an empty array-like
  EXPECT_EQ(json[11], Json({{"alive", true}}));
}

// The same bridge by the macOS row: every call tries the scheme first, and answers over the
// message channel (once the scheme has failed) are evaluated in the page.
class BridgeGuiSchemeFirst : public BridgeGui {
 protected:
  static void SetUpTestSuite() { setUpSuite(&config::kMacosTarget); }
};

TEST_F(BridgeGuiSchemeFirst, RoundTripsOverTheIpcSchemeFromALocalPage) {
  openLocal();
  EXPECT_EQ(invokeOutcome("transport"), Json({{"ok", "ipc"}}));
  EXPECT_EQ(invokeOutcome("transport", "new Uint8Array(1)"), Json({{"ok", "ipc"}}));
  expectRoundTrips("/probe.html");
  openLocal("/blocked.html");
  EXPECT_EQ(invokeOutcome("transport"), Json({{"ok", "channel"}}));
  expectRoundTrips("/blocked.html");
}

// A second host whose permission set grants "plugin:dialog" (no command part) to local pages.
TEST(BridgeGuiGrantingPolicy, ServiceNameWithoutBarIsNotFoundWithTwoBlanks) {
  config::CommandGrant grant;
  grant.windows.emplace_back("main");
  config::GrantMap allowed;
  allowed["plugin:dialog"].push_back(grant);
  auto policy = std::make_shared<const config::AccessPolicy>(std::move(allowed), config::GrantMap{}, config::ScopeMap{},
                                                             config::ScopeMap{});
  TestHostOptions options;
  options.policy = policy;
  options.assets = pelmo::testing::TestAssets::withStartPage("http://127.0.0.1:9/");
  options.assets->addHtml("/probe.html", kProbePage);
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  int before = host.loadsFinished();
  host.navigate("pelmo-app://localhost/probe.html");
  ASSERT_TRUE(host.waitForLoad(before + 1));
  auto result = host.evaluate("return await window.__PELMO__.invoke('plugin:dialog').catch((e) => e);");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, "Command  not found");
}

}  // namespace
}  // namespace pelmo::bridge

