/*
 * Checks the bridge's events, channels, resources and origin rules, first as plain functions on
 * values, then through a fixture that issues commands as a page would. What a page would receive
 * comes back as script text recorded by the fake web view. Taking the scripts empties that record,
 * so an assertion sees just what was evaluated since the previous take, and the order of calls
 * inside a test matters. Listeners, stored channel data and a page's blocked-scheme state outlast
 * single calls, and the tests end them with an unlisten, a fetch, a new page load or a closed web
 * view.
 */
#include <gtest/gtest.h>

#include <pelmo/bridge/channel.h>
#include <pelmo/bridge/resources.h>

#include "bridge_fixture.h"
#include "channel_store.h"
#include "events.h"
#include "origin.h"

namespace pelmo::bridge::testing {
namespace {

using Kind = host::EventTarget::Kind;

// The label stays empty for the kinds that carry none, such as Any and App.
host::EventTarget target(Kind kind, std::string label = {}) { return host::EventTarget{kind, std::move(label)}; }

TEST(EventName, AllowedCharacters) {
  EXPECT_TRUE(isValidEventName("deep-link://new-url"));
  EXPECT_TRUE(isValidEventName("a_B:9/-"));
  // The unlisten script puts the event name between single quotes, so a quote, backslash or
  // newline let through here would end or alter that literal. The accented letter shows that only
  // ASCII letters count as alphanumeric.
  for (const char* bad : {"a b", "a.b", "a'b", "é", "a\nb", "a\\b"}) EXPECT_FALSE(isValidEventName(bad)) << bad;
}

TEST(EventTarget, ParsesEveryKind) {
  EXPECT_EQ(parseEventTarget({{"kind", "Any"}})->kind, Kind::Any);
  EXPECT_EQ(parseEventTarget({{"kind", "App"}})->kind, Kind::App);
  auto window = parseEventTarget({{"kind", "WebviewWindow"}, {"label", "main"}});
  EXPECT_EQ(window->kind, Kind::WebviewWindow);
  EXPECT_EQ(window->label, "main");
  // The kinds that address one labelled target need `label`, and its absence is an error instead
  // of an empty label.
  EXPECT_EQ(parseEventTarget({{"kind", "Window"}}).error(), "missing field `label`");
  EXPECT_EQ(parseEventTarget({{"kind", "Tab"}}).error(),
            "unknown variant `Tab`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
  // A bare string is refused although it spells a valid kind: the target has to be an object.
  EXPECT_FALSE(parseEventTarget("Any").ok());
}

TEST(ScriptLiteral, MembersNamedProtoBecomeComputedNames) {
  // In a JavaScript object literal `"__proto__": v` sets the prototype, while `["__proto__"]: v`
  // makes an ordinary own member, which is what the JSON means. Only member names may change: the
  // same text as an array element, as a value, or behind an escaped quote stays as it is, and so
  // does the space before a colon.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a":1})", R"({"a":1})"},
      {R"({"__proto__":{"x":1}})", R"({["__proto__"]:{"x":1}})"},
      {R"([{"__proto__" : 2},"__proto__"])", R"([{["__proto__"] : 2},"__proto__"])"},
      {R"({"k":"__proto__","s":"\"__proto__\":"})", R"({"k":"__proto__","s":"\"__proto__\":"})"},
      {R"({"\"__proto__":1,"__proto__":{"__proto__":[]}})", R"({"\"__proto__":1,["__proto__"]:{["__proto__"]:[]}})"},
  };
  for (const auto& [json, script] : cases) {
    // Starting from "f(" shows that the literal is appended and the text already in `out` is kept.
    std::string out = "f(";
    appendScriptLiteral(out, json);
    EXPECT_EQ(out, std::string("f(") + script) << json;
  }
}

TEST(EventTarget, Matching) {
  struct Case {
    host::EventTarget listened, emitted;
    bool matches;
  };
  // Any on either side matches, and App does not match a labelled window. A WebviewWindow matches
  // both a Window and a Webview of its label, yet those two do not match each other even when both
  // are "main". AnyLabel looks at the label alone.
  const Case cases[] = {
      {target(Kind::Any), target(Kind::Window, "main"), true},
      {target(Kind::Window, "main"), target(Kind::Any), true},
      {target(Kind::App), target(Kind::App), true},
      {target(Kind::App), target(Kind::Window, "main"), false},
      {target(Kind::Window, "main"), target(Kind::Window, "main"), true},
      {target(Kind::Window, "main"), target(Kind::Window, "other"), false},
      {target(Kind::Window, "main"), target(Kind::Webview, "main"), false},
      {target(Kind::WebviewWindow, "main"), target(Kind::Webview, "main"), true},
      {target(Kind::Window, "main"), target(Kind::WebviewWindow, "main"), true},
      {target(Kind::AnyLabel, "main"), target(Kind::Webview, "main"), true},
      {target(Kind::Webview, "main"), target(Kind::AnyLabel, "main"), true},
      {target(Kind::AnyLabel, "main"), target(Kind::AnyLabel, "side"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(targetMatches(c.listened, c.emitted), c.matches)
        << eventTargetToJson(c.listened).dump() << " <- " << eventTargetToJson(c.emitted).dump();
  }
}

class EventsTest : public BridgeFixture {};

TEST_F(EventsTest, ListenEmitUnlisten) {
  // The reply is the listener's id, needed later to unlisten; 77 is the page's own handler number
  // and only has to show up in the registration script.
  host::Json id = call("plugin:event|listen", R"({"event":"ping","target":{"kind":"Webview","label":"main"},"handler":77})");
  ASSERT_TRUE(id.is_number_unsigned());
  auto scripts = webview->takeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("handlerId:77"), std::string::npos);

  EXPECT_EQ(call("plugin:event|emit", R"({"event":"ping","payload":{"n":1}})"), nullptr);
  scripts = webview->takeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  // The payload and the id list travel as string literals, so they are JSON encoded twice:
  // `{"n":1}` becomes `"{\"n\":1}"`. The values are arguments of a fixed function and never become
  // part of its code.
  EXPECT_EQ(scripts[0], "(function(e,p,l){" + std::string(kDeliveryFunction) + "})(\"ping\",\"{\\\"n\\\":1}\",\"[" +
                            id.dump() + "]\");");

  // An emit that matches no listener still succeeds with null; it just evaluates nothing.
  EXPECT_EQ(call("plugin:event|emit_to", R"({"event":"ping","target":{"kind":"Window","label":"side"}})"), nullptr);
  EXPECT_TRUE(webview->takeScripts().empty());

  EXPECT_EQ(call("plugin:event|unlisten", R"({"event":"ping","eventId":)" + id.dump() + "}"), nullptr);
  scripts = webview->takeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("unregisterListener('ping'," + id.dump() + ")"), std::string::npos);
  call("plugin:event|emit", R"({"event":"ping"})");
  EXPECT_TRUE(webview->takeScripts().empty());
}

TEST_F(EventsTest, NativeEmitReachesTheListenersByTarget) {
  call("plugin:event|listen", R"({"event":"deep-link://new-url","target":{"kind":"WebviewWindow","label":"main"},"handler":1})");
  webview->takeScripts();
  bridge->emit("deep-link://new-url", host::Json::array({"pelmo://a"}), host::EventTarget::any());
  EXPECT_EQ(webview->takeScripts().size(), 1u);
  // The listener is registered for WebviewWindow "main", so an App emit passes it by, where the
  // Any emit above reached it.
  bridge->emit("deep-link://new-url", nullptr, target(Kind::App));
  EXPECT_TRUE(webview->takeScripts().empty());
  bridge->emit("bad name'", nullptr, host::EventTarget::any());
  EXPECT_TRUE(webview->takeScripts().empty());
  // A new document ends the old one's listeners, as their handler numbers mean nothing to the new
  // page. Even an Any emit then evaluates nothing.
  bridge->pageLoadStarted(*webview);
  bridge->emit("deep-link://new-url", nullptr, host::EventTarget::any());
  EXPECT_TRUE(webview->takeScripts().empty());
}

TEST_F(EventsTest, BadArgumentsAreRefused) {
  // Starts as true so that the later check proves the call itself set it to false; the error text
  // arrives as the returned value.
  bool ok = true;
  EXPECT_EQ(call("plugin:event|emit", R"({"event":"a b"})", "pelmo-app://localhost", &ok),
            "invalid args `event` for command `emit`: Event name must include only alphanumeric characters, `-`, "
            "`/`, `:` and `_`.");
  EXPECT_FALSE(ok);
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"a","target":{"kind":"Window"},"handler":1})"),
            "invalid args `target` for command `listen`: missing field `label`");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"a","target":{"kind":"Any"}})"),
            "invalid args `handler` for command `listen`: command listen missing required key handler");
  // An unknown command gets the ACL refusal, not a separate "not found" answer.
  EXPECT_EQ(call("plugin:event|nope", "{}"), "Command plugin:event|nope not allowed by ACL");
}

TEST(ChannelId, Parsing) {
  EXPECT_EQ(*Channel::parseId("__CHANNEL__:42"), 42u);
  // A leading plus is accepted, a minus is not. A wrong prefix is reported as a bad channel
  // string, a bad number after a good prefix as a bad channel ID. The last case, 4294967296, is
  // 2^32, one more than 32 bits can hold.
  EXPECT_EQ(*Channel::parseId("__CHANNEL__:+42"), 42u);
  EXPECT_EQ(Channel::parseId("__CHANNEL__42").error(), "invalid channel string");
  EXPECT_EQ(Channel::parseId("42").error(), "invalid channel string");
  EXPECT_EQ(Channel::parseId("__CHANNEL__:").error(), "invalid channel ID");
  EXPECT_EQ(Channel::parseId("__CHANNEL__:-1").error(), "invalid channel ID");
  EXPECT_EQ(Channel::parseId("__CHANNEL__:4294967296").error(), "invalid channel ID");
}

class ChannelTest : public BridgeFixture {};

TEST_F(ChannelTest, FromArgGivesArgumentErrors) {
  host::Invocation invocation;
  invocation.command = "download";
  invocation.webview = webview;
  invocation.payload = host::Json{{"onEvent", "nope"}, {"n", 1}};
  EXPECT_EQ(Channel::fromArg(invocation, "onEvent").error(),
            "invalid args `onEvent` for command `download`: invalid channel string");
  // The type is checked before the text is parsed, so a number gives a type error and not "invalid
  // channel string".
  EXPECT_EQ(Channel::fromArg(invocation, "n").error(),
            "invalid args `n` for command `download`: type must be string, but is number");
  invocation.payload = host::Json{{"onEvent", "__CHANNEL__:9"}};
  EXPECT_EQ(Channel::fromArg(invocation, "onEvent")->id(), 9u);
}

// Each row's inline sizes, on both sides of the limit: the macOS row keeps 8,191 bytes of JSON
// text and bytes under 1,024 written as their values, the Linux row its own sizes with bytes
// as base64. The stored messages are then fetched by their ids, once.
TEST_F(ChannelTest, InlineUpToTheLimitsThenFetched) {
  for (const config::TargetConstants* target : {&config::kMacosTarget, &config::kLinuxTarget}) {
    SCOPED_TRACE(target->platform);
    const config::BridgeTransportRules& rules = target->bridgeTransport;
    Channel channel(webview, 9, rules);
    // The limit counts JSON text, and the two quotes are part of it: with 8,191, a string of 8,189
    // letters just fits, and one more letter makes 8,192 and is stored.
    std::string fits(static_cast<std::size_t>(rules.inlineJsonMax) - 2, 'a');  // with its quotes
    const auto bytes = static_cast<std::size_t>(rules.inlineBytesMax);
    channel.send(fits);
    channel.send(fits + "a");
    channel.sendBytes(host::Bytes(bytes, 7));
    channel.sendBytes(host::Bytes(bytes + 1, 8));
    channel.end();
    auto scripts = webview->takeScripts();
    ASSERT_EQ(scripts.size(), 5u);
    // Evaluated messages are arguments of a fixed function: its id, the index, the message.
    EXPECT_EQ(scripts[0].rfind("(function(c,i,m){window.__PELMO__.runCallback(c,{message:JSON.parse(m),index:i});})"
                               "(9,0,\"\\\"aaa",
                               0),
              0u);
    EXPECT_NE(scripts[1].find("invoke('plugin:bridge|fetch_channel_data'"), std::string::npos);
    EXPECT_NE(scripts[1].find("index:1"), std::string::npos);
    // Only the start of the script is compared, since rfind from position 0 can match nowhere
    // else. Three bytes of 7 encode to "BwcH" in base64.
    EXPECT_EQ(scripts[2].rfind(rules.evaluatedBytesAsBase64
                                   ? "(function(c,i,m){window.__PELMO__.runCallback(c,{message:Uint8Array.fromBase64(m)"
                                     ".buffer,index:i});})(9,2,\"BwcH"
                                   : "window.__PELMO__.runCallback(9,{message:new Uint8Array([7,7",
                               0),
              0u);
    EXPECT_NE(scripts[3].find("invoke('plugin:bridge|fetch_channel_data'"), std::string::npos);
    // The end marker takes the next index like a message, 4 after 0 to 3, so the page can tell
    // whether earlier messages are still outstanding.
    EXPECT_EQ(scripts[4], "(function(c,i){window.__PELMO__.runCallback(c,{end:true,index:i});})(9,4);");

    auto idIn = [](const std::string& script) {
      // 20 is the length of the searched text, which moves `at` to the first character of the id;
      // the id runs up to the closing quote.
      auto at = script.find("'Pelmo-Channel-Id':'") + 20;
      return script.substr(at, script.find('\'', at) - at);
    };
    for (int which : {1, 3}) {
      // The command name is percent-encoded here: %3A is the colon and %7C the bar.
      auto fetch = request("plugin%3Abridge%7Cfetch_channel_data", "{}", "http://127.0.0.1:1");
      fetch.headers.emplace_back("Pelmo-Channel-Id", idIn(scripts[which]));
      Reply reply = send(fetch);
      ASSERT_TRUE(reply.received);
      EXPECT_EQ(*reply.header("Pelmo-Response"), "ok");
      if (which == 1) {
        EXPECT_EQ(*reply.header("Content-Type"), "application/json");
        EXPECT_EQ(reply.body(), "\"" + fits + "a\"");
      } else {
        EXPECT_EQ(*reply.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(reply.response.body, host::Bytes(bytes + 1, 8));
      }
      // The first fetch took the entry out, so repeating the same request finds nothing.
      EXPECT_EQ(send(fetch).body(), R"("data not found")");
    }
  }
  EXPECT_EQ(call("plugin:bridge|fetch_channel_data"), "missing channel id header");
}

// A page whose "ipc" scheme failed (its channel messages say so) could not fetch: it gets every
// message evaluated until its next document.
TEST_F(ChannelTest, APageWhoseSchemeFailedGetsEveryMessageEvaluated) {
  const config::BridgeTransportRules& rules = config::kMacosTarget.bridgeTransport;
  Channel channel(webview, 3, rules);
  // Both messages exceed their limits: the quotes take the string two bytes over, and the byte
  // message is one over. Normally each therefore becomes a fetch script.
  auto sendLarge = [&] {
    channel.send(std::string(static_cast<std::size_t>(rules.inlineJsonMax), 'j'));
    channel.sendBytes(host::Bytes(static_cast<std::size_t>(rules.inlineBytesMax) + 1, 1));
    return webview->takeScripts();
  };
  auto fetched = [](const std::vector<std::string>& scripts) {
    std::size_t count = 0;
    // The comparison adds 1 for a script that fetches and 0 for the others.
    for (const auto& script : scripts) count += script.find("fetch_channel_data") != std::string::npos;
    return count;
  };
  auto blockedMessage = [](std::string_view key) {
    return R"({"cmd":"echo","callback":5,"error":6,"payload":{},"options":{"customProtocolIpcBlocked":true},)"
           R"("__PELMO_INVOKE_KEY__":")" + std::string(key) + "\"}";
  };
  EXPECT_EQ(fetched(sendLarge()), 2u);
  // Only a message with this run's key says so.
  ::testing::internal::CaptureStderr();
  bridge->handleChannelMessage(webview, blockedMessage("AAAAAAAAAAAAAAAAAAAA"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(fetched(sendLarge()), 2u);
  bridge->handleChannelMessage(webview, blockedMessage(kKey));
  // Discards anything the echo command evaluated, which would otherwise be counted among the two
  // scripts checked below.
  webview->takeScripts();
  auto scripts = sendLarge();
  EXPECT_EQ(fetched(scripts), 0u);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_NE(scripts[1].find("{message:new Uint8Array([1,1"), std::string::npos);
  // The blocked state belongs to the document, so a new page load brings fetching back.
  bridge->pageLoadStarted(*webview);
  EXPECT_EQ(fetched(sendLarge()), 2u);
}

TEST_F(ChannelTest, StoredDataBelongsToItsWebview) {
  Channel channel(webview, 1);
  channel.sendBytes(host::Bytes(5000, 1));
  auto script = webview->takeScripts().at(0);
  auto at = script.find("'Pelmo-Channel-Id':'") + 20;
  std::string id = script.substr(at, script.find('\'', at) - at);
  // Shares the window and the app's origin with the first web view, so only the web view itself
  // differs. It gets the same answer as for an id that does not exist.
  auto other = std::make_shared<FakeWebView>("other", mainWindow, "pelmo-app://localhost/");
  auto fetch = request("plugin:bridge|fetch_channel_data");
  fetch.headers.emplace_back("Pelmo-Channel-Id", id);
  EXPECT_EQ(send(fetch, other).body(), R"("data not found")");
  // Closing the web view discards its stored data, so even the owner's fetch finds nothing.
  bridge->webviewClosed(*webview);
  EXPECT_EQ(send(fetch).body(), R"("data not found")");
}

class ResourcesTest : public BridgeFixture {};

struct Thing : host::Resource {};

TEST_F(ResourcesTest, CloseLooksInWebviewWindowAndAppThenIsInvalid) {
  auto inWebview = webview->resources().add(std::make_shared<Thing>());
  auto inWindow = mainWindow->resources().add(std::make_shared<Thing>());
  auto inApp = app.resources().add(std::make_shared<Thing>());
  // The request carries only an id, not where the resource lives, so close has to search all three
  // tables. The sizes adding up to 0 show that each entry was removed.
  for (auto rid : {inWebview, inWindow, inApp}) {
    EXPECT_EQ(call("plugin:resources|close", R"({"rid":)" + std::to_string(rid) + "}"), nullptr);
  }
  EXPECT_EQ(webview->resources().size() + mainWindow->resources().size() + app.resources().size(), 0u);
  bool ok = true;
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":)" + std::to_string(inWindow) + "}", "pelmo-app://localhost", &ok),
            "The resource id " + std::to_string(inWindow) + " is invalid.");
  EXPECT_FALSE(ok);
  // A negative id fails while the argument is read, before any table is searched.
  EXPECT_EQ(call("plugin:resources|close", R"({"rid":-1})"),
            "invalid args `rid` for command `close`: invalid value: integer `-1`, expected u32");
}

TEST(OriginClassifier, LocalAndRemote) {
  OriginClassifier classifier({"pelmo-app", "localhost", "http://localhost:1420/", {"pelmo-files", "ipc"}});
  struct Case {
    const char* url;
    bool local;
  };
  // A development URL must agree in scheme, host and port, so 1421 or https makes it remote.
  // `pelmo-files` is local for any host, while `ipc` is remote although it stands in the same
  // list.
  const Case cases[] = {
      {"pelmo-app://localhost", true},       {"pelmo-app://localhost/index.html", true},
      {"pelmo-app://other/", false},         {"http://localhost:1420/x", true},
      {"http://localhost:1421/", false},     {"https://localhost:1420/", false},
      {"pelmo-files://anything/x", true},    {"ipc://localhost/", false},
      {"https://app.pelmo.app/", false},     {"not a url", false},
  };
  // Three passes over more URLs than the classifier remembers: answers from memory, and from
  // entries that replaced others, are the same as the first.
  for (int pass = 0; pass < 3; ++pass) {
    for (const auto& c : cases) {
      auto origin = classifier.classify(c.url);
      EXPECT_EQ(origin.isLocal(), c.local) << c.url << " pass " << pass;
      // A remote origin keeps the URL exactly as given, even text that is not a URL.
      if (!c.local) EXPECT_EQ(origin.url, c.url);
    }
  }
  // The configured URL names no port, so https implies 443 and the explicit :443 has to compare
  // equal.
  OriginClassifier defaultPort({"pelmo-app", "localhost", "https://app.example/", {}});
  EXPECT_TRUE(defaultPort.classify("https://app.example:443/x").isLocal());
}

}  // namespace
}  // namespace pelmo::bridge::testing
