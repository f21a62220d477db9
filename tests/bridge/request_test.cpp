/*
 * Tests how a request from a page becomes a command call, from two sides. The fixture tests send
 * whole requests through the bridge and check the status, text and headers of the reply, or the
 * payload left in lastCall. The others call the parse functions directly, on the header and URI
 * pieces or on the JSON messages of the channel, where a quick reader and a full parse must agree.
 * The error texts are compared literally, so rewording one in the bridge means changing it here
 * too.
 */
#include <gtest/gtest.h>

#include "../json/same_json.h"
#include "bridge_fixture.h"
#include "request.h"

namespace pelmo::bridge::testing {
namespace {

class IpcRequestTest : public BridgeFixture {};

// The request is a valid echo call apart from its method, so the empty body and the 200 come from
// the preflight answer.
TEST_F(IpcRequestTest, OptionsIsAllowedWithPermissiveHeaders) {
  auto preflight = request("echo");
  preflight.method = "OPTIONS";
  Reply reply = send(std::move(preflight));
  // ASSERT ends the test here if no reply came, before the lines below read from it.
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.response.status, 200);
  EXPECT_EQ(*reply.header("Access-Control-Allow-Headers"), "*");
  EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(*reply.header("Access-Control-Expose-Headers"), "Pelmo-Response");
  EXPECT_TRUE(reply.response.body.empty());
}

TEST_F(IpcRequestTest, OtherMethodsAre405) {
  // Methods are compared with case, so lower-case "post" is refused like the rest.
  for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
    auto other = request("echo");
    other.method = method;
    Reply reply = send(std::move(other));
    ASSERT_TRUE(reply.received) << method;
    EXPECT_EQ(reply.response.status, 405) << method;
    EXPECT_EQ(reply.body(), "only POST and OPTIONS are allowed");
    EXPECT_EQ(*reply.header("Content-Type"), "text/plain");
    // Error replies need this header too: without it a browser keeps the status and text of a
    // cross-origin reply from the page's script.
    EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), "*");
  }
}

TEST_F(IpcRequestTest, GoneWebviewIs500) {
  // The request itself is well formed, so the 500 comes from the webview reference and not from
  // parsing.
  Reply reply = send(request("echo"), nullptr, false);
  EXPECT_EQ(reply.response.status, 500);
  EXPECT_EQ(reply.body(), "failed to acquire webview reference");
}

// One row of the table below: change spoils a valid request in place, text is the whole body
// expected in reply, and name only labels a failure.
struct Malformed {
  const char* name;
  std::function<void(host::IpcRequest&)> change;
  const char* text;
};

// Overwrites a header that is already there, matching its name exactly, case included. A name that
// isn't found changes nothing, so a misspelt one would leave the request valid. The value is moved
// into the match, which relies on a name occurring once.
void setHeader(host::IpcRequest& request, std::string_view name, std::string value) {
  for (auto& [key, existing] : request.headers) {
    if (key == name) existing = std::move(value);
  }
}

// Removes the pairs with exactly this name; if there are none, the request stays as it was.
void dropHeader(host::IpcRequest& request, std::string_view name) {
  std::erase_if(request.headers, [&](const auto& header) { return header.first == name; });
}

TEST_F(IpcRequestTest, MalformedRequestsGet500WithTheirText) {
  // A row breaks one header only, so its text can be traced to that header. The numeric rows sit
  // at the edges of what is accepted: 4294967296 is one more than 32 bits hold, and "1e3" is a
  // number but not plain digits. The last row is a proper media type that isn't supported, and its
  // message shows the type lower-cased and without the charset parameter.
  const Malformed cases[] = {
      {"content type not a media type", [](auto& r) { setHeader(r, "Content-Type", "json"); }, "unknown content type"},
      {"content type with a bad parameter", [](auto& r) { setHeader(r, "Content-Type", "application/json; x"); },
       "unknown content type"},
      {"key missing", [](auto& r) { dropHeader(r, "Pelmo-Invoke-Key"); }, "missing Pelmo-Invoke-Key header"},
      {"key not visible ASCII", [](auto& r) { setHeader(r, "Pelmo-Invoke-Key", "k\xC3\xA9y"); },
       "Pelmo invoke key header value must be a string"},
      {"origin missing", [](auto& r) { dropHeader(r, "Origin"); }, "missing Origin header"},
      {"origin not visible ASCII", [](auto& r) { setHeader(r, "Origin", "http://\x01x"); },
       "Origin header value must be a string"},
      {"origin not a URL", [](auto& r) { setHeader(r, "Origin", "null"); }, "Origin header is not a valid URL"},
      {"callback missing", [](auto& r) { dropHeader(r, "Pelmo-Callback"); }, "missing Pelmo-Callback header"},
      {"callback not visible ASCII", [](auto& r) { setHeader(r, "Pelmo-Callback", "1\x7F"); },
       "Pelmo callback header value must be a string"},
      {"callback not a number", [](auto& r) { setHeader(r, "Pelmo-Callback", "-1"); },
       "Pelmo callback header value must be a numeric string"},
      {"callback too large", [](auto& r) { setHeader(r, "Pelmo-Callback", "4294967296"); },
       "Pelmo callback header value must be a numeric string"},
      {"error missing", [](auto& r) { dropHeader(r, "Pelmo-Error"); }, "missing Pelmo-Error header"},
      {"error not visible ASCII", [](auto& r) { setHeader(r, "Pelmo-Error", "\xFF"); },
       "Pelmo error header value must be a string"},
      {"error not a number", [](auto& r) { setHeader(r, "Pelmo-Error", "1e3"); },
       "Pelmo error header value must be a numeric string"},
      {"other content type", [](auto& r) { setHeader(r, "Content-Type", "Text/Plain; charset=utf-8"); },
       "content type text/plain is not implemented"},
  };
  for (const auto& c : cases) {
    // A fresh valid request for each row keeps one row's damage out of the next.
    auto bad = request("echo");
    c.change(bad);
    Reply reply = send(std::move(bad));
    ASSERT_TRUE(reply.received) << c.name;
    EXPECT_EQ(reply.response.status, 500) << c.name;
    EXPECT_EQ(reply.body(), c.text) << c.name;
    EXPECT_EQ(*reply.header("Content-Type"), "text/plain") << c.name;
    // The reply headers must be present on failures as well, not just on success.
    EXPECT_EQ(*reply.header("Access-Control-Expose-Headers"), "Pelmo-Response") << c.name;
  }
}

// Several faults in one request pin down the order of the checks. The first has a bad content
// type, no key and broken JSON, and the content type is reported; the second shows that Origin is
// checked before the callback, and both before the body.
TEST_F(IpcRequestTest, TheFirstFailureInParseOrderWins) {
  auto bad = request("echo", "{");
  setHeader(bad, "Content-Type", "nonsense");
  dropHeader(bad, "Pelmo-Invoke-Key");
  EXPECT_EQ(send(std::move(bad)).body(), "unknown content type");

  // bad was moved from by the send above, so it is built anew before it is used again.
  bad = request("echo", "{");
  dropHeader(bad, "Origin");
  setHeader(bad, "Pelmo-Callback", "x");
  EXPECT_EQ(send(std::move(bad)).body(), "missing Origin header");
}

TEST_F(IpcRequestTest, InvalidJsonGivesTheReadersMessage) {
  // The body is nine characters long, so the reader runs out of input at column 10. The rfind from
  // position 0 is a prefix test, which leaves the rest of the reader's wording open.
  Reply reply = send(request("echo", "{\"value\":"));
  EXPECT_EQ(reply.response.status, 500);
  EXPECT_EQ(reply.body().rfind("parse error at line 1, column 10: syntax error", 0), 0u) << reply.body();
}

TEST_F(IpcRequestTest, DeepJsonIsRefusedNotRecursedInto) {
  // The brackets are never closed, so this is also a syntax error; getting the nesting message
  // shows that the limit stops the parse before the end of the text is reached.
  std::string deep(100000, '[');
  Reply reply = send(request("echo", deep));
  EXPECT_EQ(reply.response.status, 500);
  EXPECT_EQ(reply.body(), "parse error: JSON nesting is deeper than 512 levels");
}

TEST_F(IpcRequestTest, EmptyJsonBodyIsTheEmptyObject) {
  EXPECT_EQ(call("echo", ""), nullptr);
  // The null result doesn't show which payload arrived, so lastCall is checked as well: it must be
  // an empty object, not JSON null.
  EXPECT_EQ(std::get<host::Json>(lastCall), host::Json::object());
}

TEST_F(IpcRequestTest, AbsentContentTypeMeansBytes) {
  // "abc" isn't valid JSON, so this would fail with a parse error if a missing content type were
  // taken as JSON.
  auto raw = request("echo", "abc");
  dropHeader(raw, "Content-Type");
  Reply reply = send(std::move(raw));
  ASSERT_TRUE(reply.received);
  // Checked first because std::get throws when the variant holds the other alternative.
  ASSERT_TRUE(std::holds_alternative<host::Bytes>(lastCall));
  EXPECT_EQ(std::get<host::Bytes>(lastCall), (host::Bytes{'a', 'b', 'c'}));
}

TEST_F(IpcRequestTest, TheOriginBecomesThePageUrlEveryTime) {
  // More origins than are remembered, twice over, and an invalid one between them.
  const std::pair<const char*, const char*> origins[] = {
      {"HTTP://Example.COM:80", "http://example.com/"}, {"https://a.example", "https://a.example/"},
      {"https://b.example:8443", "https://b.example:8443/"}, {"pelmo-app://localhost", "pelmo-app://localhost"},
      {"http://127.0.0.1:9", "http://127.0.0.1:9/"}, {"https://c.example", "https://c.example/"},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [origin, href] : origins) {
      auto valid = request("echo", "{}", origin);
      auto parsed = parseIpcRequest(valid);
      ASSERT_TRUE(parsed) << parsed.error();
      EXPECT_EQ(parsed->pageUrl, href) << origin;
      // A failed origin must not be answered with the URL remembered just before it, nor disturb
      // the next lookup.
      auto invalid = request("echo", "{}", "null");
      EXPECT_EQ(parseIpcRequest(invalid).error(), "Origin header is not a valid URL");
    }
  }
}

// The query and fragment are cut off and the percent escapes decoded, so an escaped slash ends up
// the same as a plain one. Bytes that aren't UTF-8 turn into U+FFFD, as %FF does here, while an
// incomplete escape such as "%4" is kept as text. A URI without a path gives an empty command.
TEST(CommandFromIpcUri, DecodesThePath) {
  EXPECT_EQ(commandFromIpcUri("ipc://localhost/plugin%3Aevent%7Clisten"), "plugin:event|listen");
  EXPECT_EQ(commandFromIpcUri("ipc://localhost/get_app_info?x=1#y"), "get_app_info");
  EXPECT_EQ(commandFromIpcUri("ipc://localhost/a%2Fb/c"), "a/b/c");
  EXPECT_EQ(commandFromIpcUri("ipc://localhost/%E2%82%AC"), "\xE2\x82\xAC");
  EXPECT_EQ(commandFromIpcUri("ipc://localhost/%FFx"), "\xEF\xBF\xBDx");
  EXPECT_EQ(commandFromIpcUri("ipc://localhost/%4"), "%4");
  EXPECT_EQ(commandFromIpcUri("ipc://localhost"), "");
}

// An empty result means the text is not a media type. Parameters are dropped from the result but
// still have to be well formed, which is why the unclosed quote fails although "a/b" alone would
// do.
TEST(MediaTypeEssence, AcceptsMediaTypesOnly) {
  EXPECT_EQ(mediaTypeEssence("application/json"), "application/json");
  EXPECT_EQ(mediaTypeEssence(" Application/JSON ; charset=\"utf-8\""), "application/json");
  EXPECT_EQ(mediaTypeEssence("application/octet-stream;a=b;c=d"), "application/octet-stream");
  EXPECT_EQ(mediaTypeEssence(""), "");
  EXPECT_EQ(mediaTypeEssence("application"), "");
  EXPECT_EQ(mediaTypeEssence("application/"), "");
  EXPECT_EQ(mediaTypeEssence("a/b;c=\"open"), "");
  EXPECT_EQ(mediaTypeEssence("a b/c"), "");
}

// One leading plus and leading zeros are accepted, spaces and signs otherwise are not. 4294967295
// is the largest value that fits; one more must fail instead of wrapping round to 0.
TEST(ParseU32, DecimalWithOptionalPlus) {
  std::uint32_t value = 0;
  EXPECT_TRUE(parseU32("+4294967295", value));
  EXPECT_EQ(value, 4294967295u);
  EXPECT_TRUE(parseU32("0007", value));
  EXPECT_EQ(value, 7u);
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "4294967296", "0x10", "++1"}) {
    EXPECT_FALSE(parseU32(bad, value)) << bad;
  }
}

TEST(ParseChannelMessage, ReadsTheMessageShape) {
  auto parsed = parseChannelMessage(
      R"({"cmd":"echo","callback":1,"error":2,"payload":{"value":3},)"
      R"("options":{"headers":{"X-A":"b"},"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":"k"})",
      "pelmo-app://localhost/");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->command, "echo");
  EXPECT_EQ(parsed->callback, 1u);
  EXPECT_EQ(parsed->error, 2u);
  EXPECT_EQ(parsed->invokeKey, "k");
  EXPECT_EQ(parsed->pageUrl, "pelmo-app://localhost/");
  EXPECT_EQ(std::get<host::Json>(parsed->payload), host::Json({{"value", 3}}));
  ASSERT_EQ(parsed->headers.size(), 1u);
  // The extra parentheses keep the commas inside the braces and template arguments from splitting
  // the macro's arguments.
  EXPECT_EQ(parsed->headers[0], (std::pair<std::string, std::string>{"X-A", "b"}));
  EXPECT_TRUE(parsed->schemeBlocked);

  // The page URL can be empty in these calls, since the errors concern only the message text.
  EXPECT_EQ(parseChannelMessage("[]", "").error(), "invalid message: expected a JSON object");
  EXPECT_EQ(parseChannelMessage(R"({"callback":1,"error":2})", "").error(), "missing field `cmd`");
  EXPECT_EQ(parseChannelMessage(R"({"cmd":"a","callback":-1,"error":2})", "").error(),
            "invalid value for field `callback`: expected an unsigned 32-bit integer");
  // With the base64 encoding named in the options the payload must be a string; the array [1]
  // would be fine without it.
  EXPECT_EQ(parseChannelMessage(R"({"cmd":"a","callback":1,"error":2,"payload":[1],"options":{"payloadEncoding":"base64"}})", "")
                .error(),
            "invalid value for field `payload`: expected the base64 text of the bytes");
  // "AA=" is three characters long, and padded base64 comes in groups of four.
  EXPECT_EQ(parseChannelMessage(R"({"cmd":"a","callback":1,"error":2,"payload":"AA=","options":{"payloadEncoding":"base64"}})", "")
                .error(),
            "invalid value for field `payload`: Invalid base64 length 3");
}

// Messages in the transport's own form are read without the full parse; every one of them must
// come out as the full parse reads it, and everything else must be left to the full parse.
TEST(ParseChannelMessage, TheTransportFormReadsAsTheFullParse) {
  // A case is built as head, payload text, tail. The head stops right after the payload's colon
  // and the tails start with a comma, so a row can vary the payload alone.
  const std::string tail = R"(,"options":{"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":"k3y"})";
  const std::string bytesTail =
      R"(,"options":{"customProtocolIpcBlocked":false,"payloadEncoding":"base64"},"__PELMO_INVOKE_KEY__":"k3y"})";
  const std::string head = R"({"cmd":"plugin:event|emit","callback":4294967295,"error":0,"payload":)";
  // The message object is itself one level, so 511 arrays inside it make 512 in total, the deepest
  // nesting allowed, and 512 arrays go one over.
  std::string deep511 = std::string(511, '[') + std::string(511, ']');
  std::string deep512 = std::string(512, '[') + std::string(512, ']');
  // transportForm tells whether the quick reader must take the text, not whether the text is
  // valid: several false rows are good messages in another form.
  struct Case {
    std::string text;
    bool transportForm;
  };
  // Some rows test where the payload ends. The string holding a quote and a brace must not end it
  // early, and `{}}` or a second "payload" key must not pass as one value. Others differ from the
  // transport form only by a space, an escape or a headers option, which is enough to leave them
  // to the full parse.
  const Case cases[] = {
      {head + "{}" + tail, true},
      {head + R"({"a":[1,-2,3.5,"é"],"b":{"c":null}})" + tail, true},
      {head + "[1,2,3]" + tail, true},
      {head + R"("x\"}")" + tail, true},
      {head + deep511 + tail, true},
      {head + "{}" + R"(,"options":{"customProtocolIpcBlocked":false},"__PELMO_INVOKE_KEY__":""})", true},
      {head + R"("AAH/")" + bytesTail, true},
      {head + R"("")" + bytesTail, true},
      {head + R"("AAH/")" + R"(,"options":{"customProtocolIpcBlocked":true,"payloadEncoding":"base64"},"__PELMO_INVOKE_KEY__":"k"})",
       true},
      // Left to the full parse: other forms, and everything it words an error for.
      {head + deep512 + tail, false},
      {head + "{}" + R"(,"options":{"headers":{"X-A":"b"},"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":"k"})",
       false},
      {R"({"cmd":"a\u0062","callback":1,"error":2,"payload":{})" + tail, false},
      {R"({"cmd":"ü","callback":1,"error":2,"payload":{})" + tail, false},
      {R"({"cmd":"a","callback":4294967296,"error":2,"payload":{})" + tail, false},
      {R"({"cmd":"a","callback":01,"error":2,"payload":{})" + tail, false},
      {R"({"cmd":"a","callback":1.0,"error":2,"payload":{})" + tail, false},
      {R"({"cmd":"a", "callback":1,"error":2,"payload":{})" + tail, false},
      {head + R"(1,"payload":2)" + tail, false},
      {head + "{}}" + tail, false},
      {head + "{" + tail, false},
      {head + "{}" + R"(,"options":{"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":"k\u0033y"})", false},
      {head + "{}" + R"(,"options":{"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":k"})", false},
      {head + "{}" + R"(,"options":{"customProtocolIpcBlocked":true},"__PELMO_INVOKE_KEY__":"k"} )", false},
      {head + R"("AAH\/")" + bytesTail, false},
      {head + R"("AAH")" + bytesTail, false},
      {head + "[0,1]" + bytesTail, false},
      {head + R"("AAH/")" + R"(,"options":{"headers":{"X-A":"b"},"payloadEncoding":"base64"},"__PELMO_INVOKE_KEY__":"k"})",
       false},
      {"\"}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Cut to 160 characters because the deeply nested rows run to over a thousand.
    SCOPED_TRACE(c.text.substr(0, 160));
    auto fast = readTransportMessage(c.text);
    EXPECT_EQ(fast.has_value(), c.transportForm);
    auto full = parseChannelMessageInFull(c.text, "pelmo-app://localhost/");
    auto either = parseChannelMessage(c.text, "pelmo-app://localhost/");
    // Both must agree on success before the error or the fields are read; a refused message has
    // only its error to compare.
    ASSERT_EQ(either.ok(), full.ok());
    if (!full.ok()) {
      EXPECT_EQ(either.error(), full.error());
      continue;
    }
    // The quick reader's own result is compared as well as the combined one; a null pointer stands
    // for a text it left alone.
    for (const BridgeRequest* read : {fast ? &*fast : nullptr, &*either}) {
      if (!read) continue;
      EXPECT_EQ(read->command, full->command);
      EXPECT_EQ(read->callback, full->callback);
      EXPECT_EQ(read->error, full->error);
      EXPECT_EQ(read->invokeKey, full->invokeKey);
      // Ends the test on a mismatch, as the std::get calls below would throw on the wrong
      // alternative.
      ASSERT_EQ(read->payload.index(), full->payload.index());
      if (auto* json = std::get_if<host::Json>(&read->payload)) {
        EXPECT_TRUE(sameJson(*json, std::get<host::Json>(full->payload))) << json->dump();
      } else {
        EXPECT_EQ(std::get<host::Bytes>(read->payload), std::get<host::Bytes>(full->payload));
      }
      EXPECT_EQ(read->headers, full->headers);
      EXPECT_EQ(read->schemeBlocked, full->schemeBlocked);
    }
    // Checked outside the loop because readTransportMessage isn't given the page URL, so only the
    // combined result can be held to it.
    EXPECT_EQ(either->pageUrl, "pelmo-app://localhost/");
  }
}

}  // namespace
}  // namespace pelmo::bridge::testing

namespace pelmo::bridge::testing {
namespace {

class LargeJsonTest : public BridgeFixture {};

// Only the outcome is checked here: a 300 KiB body must give the same value, or the same kind of
// error, as a small one.
TEST_F(LargeJsonTest, LargeBodiesAreParsedOffTheMainThreadWithTheSameOutcome) {
  std::string big = "{\"value\":\"" + std::string(300 * 1024, 'x') + "\"}";
  EXPECT_EQ(call("echo", big), std::string(300 * 1024, 'x'));
  // Dropping the last character removes the closing brace, so the fault lies at the very end of
  // the large text.
  Reply reply = send(request("echo", big.substr(0, big.size() - 1)));
  EXPECT_EQ(reply.response.status, 500);
  EXPECT_EQ(reply.body().rfind("parse error", 0), 0u);

  std::string message = R"({"cmd":"echo","callback":5,"error":6,"payload":{"value":")" + std::string(300 * 1024, 'y') +
                        R"("},"__PELMO_INVOKE_KEY__":")" + std::string(kKey) + "\"}";
  // The same size by the channel route, where the answer comes back as a script and not as a
  // reply. Callback 5 must be run, not error 6, and the prefix test avoids comparing the whole 300
  // KiB.
  bridge->handleChannelMessage(webview, message);
  auto scripts = webview->takeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0].rfind("window.__PELMO__.runCallback(5,\"yyy", 0), 0u);
}

}  // namespace
}  // namespace pelmo::bridge::testing
