#include <algorithm>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <pelmo/bridge/args.h>
#include <pelmo/glob/glob.h>
#include <pelmo/minisign/base64.h>

#include "bridge_fixture.h"
#include "dispatch.h"

namespace pelmo::bridge::testing {
namespace {

// A loopback address is still a remote origin: only the app's own pages count as local.
constexpr const char* kRemote = "http://127.0.0.1:8080";

// A service that records what reaches it and answers with its command name.
class RecordingService final : public host::Service {
 public:
  explicit RecordingService(std::string name) : name_(std::move(name)) {}
  std::string name() const override { return name_; }
  bool handle(host::Invocation& call) override {
    // Unknown commands are turned down before they are recorded, so `calls` holds just what was
    // answered.
    if (call.command != "message" && call.command != "bytes") return false;
    calls.push_back(call.command);
    if (call.command == "bytes") {
      call.responder.resolveBytes({0, 1, 255});
    } else {
      call.responder.resolve(call.command);
    }
    return true;
  }
  std::vector<std::string> calls;

 private:
  std::string name_;
};

class DispatchTest : public BridgeFixture {};

TEST_F(DispatchTest, WrongKeyIsDroppedWithOneLineNamingNeitherKey) {
  auto wrong = request("echo");
  // Overwrites the header in place; adding a second one would leave the right key in the request.
  for (auto& [name, value] : wrong.headers) {
    if (name == "Pelmo-Invoke-Key") value = "AAAAAAAAAAAAAAAAAAAA";
  }
  ::testing::internal::CaptureStderr();
  Reply reply = send(std::move(wrong));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The caller gets no answer at all, not even an error; the single stderr line is the only trace.
  EXPECT_FALSE(reply.received);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_NE(err.find("invoke key"), std::string::npos);
  EXPECT_EQ(err.find(kKey), std::string::npos);
  EXPECT_EQ(err.find("AAAAAAAAAAAAAAAAAAAA"), std::string::npos);
}

// A flood of wrong keys: a few lines, then a count; only the newest requests are kept
// unanswered, and none once their page is gone (the backend finishes what is let go).
TEST_F(DispatchTest, AWrongKeyFloodKeepsFewRequestsAndWritesFewLinesWithTheirCount) {
  // Serves as a counter: every callback the bridge still holds owns a copy of this pointer, so
  // use_count minus the test's own one is the number of requests kept.
  auto handles = std::make_shared<int>(0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 1000; ++i) {
    auto wrong = request("echo", R"({"value":"PAYLOAD-MARK"})");
    for (auto& [name, value] : wrong.headers) {
      if (name == "Pelmo-Invoke-Key") value = "AAAAAAAAAAAAAAAAAAAA";
    }
    bridge->handleIpcRequest(webview, std::move(wrong), [handles](host::IpcResponse) { ADD_FAILURE() << "answered"; });
  }
  // Of the 1000 requests the newest 256 are still held; the other 744 callbacks have already been
  // destroyed without being called.
  EXPECT_EQ(handles.use_count() - 1, 256);
  // A new document in the web view lets go of the rest, leaving only the test's own reference.
  // Stderr is read after this, so lines written at this point are counted as well.
  bridge->pageLoadStarted(*webview);
  EXPECT_EQ(handles.use_count(), 1);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 7) << err;
  EXPECT_NE(err.find("pelmo: dropped a bridge request because its invoke key did not match\n"), std::string::npos);
  // Every request is told of: the lines that passed and the counts of those held back.
  std::size_t told = 0;
  const std::regex passed("dropped a bridge request because"), count("(\\d+) more");
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, passed)) ++told;
    // Adds the number from a line such as "12 more" to the lines that were printed in full. Both
    // together must make 1000, so limiting the output may not lose a request.
    if (std::smatch held; std::regex_search(line, held, count)) told += std::stoul(held[1]);
  }
  EXPECT_EQ(told, 1000u) << err;
  EXPECT_EQ(err.find("AAAAAAAAAAAAAAAAAAAA"), std::string::npos);
  EXPECT_EQ(err.find(kKey), std::string::npos);
  // The log must not repeat request content either, only that requests were dropped.
  EXPECT_EQ(err.find("PAYLOAD-MARK"), std::string::npos);
}

TEST_F(DispatchTest, RepliesCarryStatusAndContentType) {
  Reply reply = send(request("echo", R"({"value":{"a":[1,2]}})"));
  ASSERT_TRUE(reply.received);
  EXPECT_EQ(reply.response.status, 200);
  EXPECT_EQ(*reply.header("Pelmo-Response"), "ok");
  EXPECT_EQ(*reply.header("Content-Type"), "application/json");
  EXPECT_EQ(*reply.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(*reply.header("Access-Control-Expose-Headers"), "Pelmo-Response");
  EXPECT_EQ(reply.body(), R"({"a":[1,2]})");

  // The length is given because the data begins with a zero byte, which would otherwise end the
  // string at once.
  auto raw = request("echo", std::string("\x00\x01\xFF", 3));
  for (auto& [name, value] : raw.headers) {
    if (name == "Content-Type") value = "application/octet-stream";
  }
  reply = send(std::move(raw));
  EXPECT_EQ(*reply.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reply.response.body, (host::Bytes{0, 1, 255}));

  // A failed command shows in Pelmo-Response, and its body is a JSON string, quotes included.
  reply = send(request("nope"));
  EXPECT_EQ(*reply.header("Pelmo-Response"), "error");
  EXPECT_EQ(*reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body(), R"("Command nope not found")");
}

TEST_F(DispatchTest, AdmissionWithTheShippedPolicy) {
  RecordingService dialog("dialog");
  services = {&dialog};
  makeBridge();
  struct Case {
    std::string command;
    std::string origin;
    std::string expected;
  };
  // The same unknown command would read differently by origin: a packaged page passes admission
  // and learns that `nope` does not exist, while a remote page is stopped first with the ACL text.
  // Matching is case-sensitive, so `Message` is refused. The notification command is admitted by
  // the shipped policy but has no service registered here, hence "not found".
  const Case cases[] = {
      {"echo", "pelmo-app://localhost", "null"},
      {"nope", "pelmo-app://localhost", R"("Command nope not found")"},
      {"echo", kRemote, R"("Command echo not allowed by ACL")"},
      {"get_app_info", kRemote, R"("Command get_app_info not allowed by ACL")"},
      {"plugin:dialog|message", "pelmo-app://localhost", R"("message")"},
      {"plugin:dialog|message", kRemote, R"("Command plugin:dialog|message not allowed by ACL")"},
      {"plugin:dialog|Message", "pelmo-app://localhost", R"("Command plugin:dialog|Message not allowed by ACL")"},
      {"plugin:dialog", "pelmo-app://localhost", R"("Command plugin:dialog not allowed by ACL")"},
      {"plugin:shell|execute", "pelmo-app://localhost", R"("Command plugin:shell|execute not allowed by ACL")"},
      {"plugin:notification|show", "pelmo-app://localhost", R"("Command show not found")"},
      {"plugin:webview|print", "pelmo-app://localhost", R"("Command plugin:webview|print not allowed by ACL")"},
  };
  for (const auto& c : cases) {
    Reply reply = send(request(c.command, "{}", c.origin));
    ASSERT_TRUE(reply.received) << c.command;
    EXPECT_EQ(reply.body(), c.expected) << c.command << " from " << c.origin;
  }
  // Only the admitted call reached the service; the refused ones were stopped before it.
  EXPECT_EQ(dialog.calls, std::vector<std::string>{"message"});
}

TEST_F(DispatchTest, LocalPageInAnotherWindowGetsProgramCommandsOnly) {
  // The window label `mainx` starts with `main`, so this also shows that the grant for `main` is
  // matched as a whole and not as a prefix.
  auto other = std::make_shared<FakeWebView>("side", std::make_shared<FakeWindow>("mainx"), "pelmo-app://localhost/");
  Reply reply = send(request("echo", R"({"value":1})"), other);
  EXPECT_EQ(reply.body(), "1");
  reply = send(request("plugin:event|emit", R"({"event":"x"})"), other);
  EXPECT_EQ(reply.body(), R"("Command plugin:event|emit not allowed by ACL")");
}

TEST_F(DispatchTest, ServiceNameWithoutBarUnderAGrantingPolicyIsNotFoundWithTwoBlanks) {
  RecordingService dialog("dialog");
  services = {&dialog};
  // Granting these identifiers takes admission out of the way, so each answer below comes from the
  // lookup that follows it.
  config::CommandGrant grant;
  grant.windows.emplace_back("main");
  config::GrantMap allowed;
  allowed["plugin:dialog"].push_back(grant);
  allowed["plugin:missing|x"].push_back(grant);
  allowed["plugin:dialog|unknown"].push_back(grant);
  makeBridge(std::make_shared<const config::AccessPolicy>(std::move(allowed), config::GrantMap{}, config::ScopeMap{},
                                                          config::ScopeMap{}));
  // Without a bar the command part is empty, which leaves the two blanks in the text. The next two
  // fail at different points, one for lack of the service and one because the service returns
  // false, but read the same.
  EXPECT_EQ(send(request("plugin:dialog")).body(), R"("Command  not found")");
  EXPECT_EQ(send(request("plugin:missing|x")).body(), R"("Command x not found")");
  EXPECT_EQ(send(request("plugin:dialog|unknown")).body(), R"("Command unknown not found")");
}

// The bridge answers each command its reference lists (with whatever its arguments deserve),
// and nothing beside them in those services.
TEST_F(DispatchTest, TheBuiltInCommandsOfTheReferenceAreAnswered) {
  config::CommandGrant grant;
  grant.windows.emplace_back("main");
  config::GrantMap allowed;
  std::vector<std::string> identifiers;
  for (const auto& described : builtInCommands()) identifiers.push_back(described.identifier);
  // Invented names in the built-in services. They are granted like the real ones, so they too get
  // past admission and must fail because the command does not exist.
  for (const char* unknown : {"plugin:event|nope", "plugin:resources|open", "plugin:webview|reload"}) {
    identifiers.emplace_back(unknown);
  }
  for (const auto& identifier : identifiers) allowed[identifier].push_back(grant);
  makeBridge(std::make_shared<const config::AccessPolicy>(std::move(allowed), config::GrantMap{}, config::ScopeMap{},
                                                          config::ScopeMap{}));
  for (const auto& identifier : identifiers) {
    // The part after the bar, as the "not found" text names it. An identifier without a bar would
    // stay whole, since npos + 1 is 0.
    const std::string name = identifier.substr(identifier.find('|') + 1);
    const bool listed = std::any_of(builtInCommands().begin(), builtInCommands().end(),
                                    [&](const auto& described) { return described.identifier == identifier; });
    Reply reply = send(request(identifier));
    ASSERT_TRUE(reply.received) << identifier;
    // Compares two truth values: a listed command must not say "not found", an unlisted one must.
    // The body is just `{}`, so a listed command may well answer with an argument error, and that
    // passes.
    EXPECT_EQ(reply.body() == "\"Command " + name + " not found\"", !listed) << identifier << ": " << reply.body();
  }
}

TEST_F(DispatchTest, ServiceSeesItsCallContext) {
  class Probe final : public host::Service {
   public:
    std::string name() const override { return "probe"; }
    bool handle(host::Invocation& call) override {
      // Joins the whole context into one string, so a single comparison below covers every field.
      seen = call.identifier + " " + call.command + " " + call.pageUrl + " " + (call.origin.isLocal() ? "local" : "remote") +
             " " + std::to_string(call.grants.size()) + " " + call.webview->label();
      call.responder.resolve(nullptr);
      return true;
    }
    std::string seen;
  } probe;
  services = {&probe};
  config::CommandGrant grant;
  grant.windows.emplace_back("main");
  config::GrantMap allowed;
  allowed["plugin:probe|look"].push_back(grant);
  makeBridge(std::make_shared<const config::AccessPolicy>(std::move(allowed), config::GrantMap{}, config::ScopeMap{},
                                                          config::ScopeMap{}));
  send(request("plugin:probe|look"));
  // The page URL is the request's Origin header, not the web view's own address, which ends in
  // /index.html. The 1 is the number of grants that admitted the call.
  EXPECT_EQ(probe.seen, "plugin:probe|look look pelmo-app://localhost local 1 main");
}

TEST_F(DispatchTest, MessageChannelRepliesByRunCallback) {
  std::string message = R"({"cmd":"echo","callback":5,"error":6,"payload":{"value":"hi"},"options":{},"__PELMO_INVOKE_KEY__":")" +
                        std::string(kKey) + "\"}";
  // No reply function is passed, so the answer can only come back as a script run in the page:
  // callback 5 on success, 6 on error.
  bridge->handleChannelMessage(webview, message);
  EXPECT_EQ(webview->takeScripts(), std::vector<std::string>{R"(window.__PELMO__.runCallback(5,"hi");)"});

  message = R"({"cmd":"nope","callback":5,"error":6,"__PELMO_INVOKE_KEY__":")" + std::string(kKey) + "\"}";
  bridge->handleChannelMessage(webview, message);
  EXPECT_EQ(webview->takeScripts(), std::vector<std::string>{R"(window.__PELMO__.runCallback(6,"Command nope not found");)"});

  // This message has no key at all, which is treated like a wrong one: no script, only the stderr
  // line.
  message = R"({"cmd":"echo","callback":5,"error":6,"payload":[1,2]})";
  ::testing::internal::CaptureStderr();
  bridge->handleChannelMessage(webview, message);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(webview->takeScripts().empty());
  EXPECT_NE(err.find("invoke key"), std::string::npos);
}

// Answers to channel calls come back as the message's reply: the status and JSON text, base64
// for bytes, and for answers larger than the reply sizes the id under which they are kept for
// the channel-data command. An answer meant for an earlier document, or any answer under the
// macOS row, is evaluated; a wrong key gets no reply at all.
TEST_F(DispatchTest, MessageChannelAnswersGoBackAsTheMessagesReply) {
  // Builds the JSON text a page would post. With bytes set, the payload is a base64 string and the
  // options say so; without that mark the same string would arrive as JSON.
  auto message = [](const std::string& command, const std::string& payload, bool bytes = false,
                    std::string_view key = kKey) {
    return R"({"cmd":")" + command + R"(","callback":5,"error":6,"payload":)" + payload +
           R"(,"options":{"customProtocolIpcBlocked":false)" + (bytes ? R"(,"payloadEncoding":"base64"})" : "}") +
           R"(,"__PELMO_INVOKE_KEY__":")" + std::string(key) + "\"}";
  };
  std::vector<std::string> replies;
  // Hides the fixture's send, which is why the fetch below names BridgeFixture. The list is
  // cleared before each message but stays captured afterwards, so a late reply would still show up
  // in it.
  auto send = [&](const std::string& text) {
    replies.clear();
    bridge->handleChannelMessage(webview, text, [&](std::string reply) { replies.push_back(std::move(reply)); });
    return replies;
  };
  using Replies = std::vector<std::string>;
  // The first character gives the kind of answer: 1 for JSON, 0 for an error, 2 for base64 bytes
  // and 3 for an id to fetch with. AAH/ decodes to the bytes 0, 1 and 255.
  EXPECT_EQ(send(message("echo", R"({"value":"hi"})")), Replies{"1\"hi\""});
  EXPECT_EQ(send(message("nope", "{}")), Replies{"0\"Command nope not found\""});
  EXPECT_EQ(send(message("echo", R"("AAH/")", true)), Replies{"2AAH/"});
  EXPECT_EQ(std::get<host::Bytes>(lastCall), (host::Bytes{0, 1, 255}));

  // One byte above the limit for bytes, so the answer is too large to be sent in the reply and is
  // kept instead.
  const auto large = static_cast<std::size_t>(transport.replyBytesMax) + 1;
  Replies kept = send(message("echo", "\"" + base64::encode(host::Bytes(large, 9)) + "\"", true));
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(kept[0][0], '3');
  auto fetch = request("plugin:bridge|fetch_channel_data");
  // The id without its leading 3. The data is then fetched by an ordinary request, which returns
  // it as raw bytes.
  fetch.headers.emplace_back("Pelmo-Channel-Id", kept[0].substr(1));
  Reply fetched = BridgeFixture::send(fetch);
  EXPECT_EQ(*fetched.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(fetched.response.body, host::Bytes(large, 9));
  EXPECT_TRUE(webview->takeScripts().empty());

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(send(message("echo", "{}", false, "AAAAAAAAAAAAAAAAAAAA")), Replies{});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("invoke key"), std::string::npos);
  EXPECT_TRUE(webview->takeScripts().empty());

  // A command that answers after the page has started another document.
  host::Responder late;
  // Copies the responder out and returns true, so the call counts as taken although nothing has
  // been answered yet.
  otherCommands = [&](host::Invocation& call) {
    late = call.responder;
    return true;
  };
  send(message("slow", "{}"));
  // Must come between the call and its answer: it makes the page that sent the message an earlier
  // document, so the reply way is closed.
  bridge->pageLoadStarted(*webview);
  late.resolve("late");
  // The late answer does not use the reply function and arrives as a script for callback 5
  // instead.
  EXPECT_EQ(replies, Replies{});
  EXPECT_EQ(webview->takeScripts(), std::vector<std::string>{R"(window.__PELMO__.runCallback(5,"late");)"});

  // The transport is read when the bridge is built, so the new row needs a rebuild. Bytes then
  // come as a script that creates an ArrayBuffer, and the reply function stays unused.
  transport = config::kMacosTarget.bridgeTransport;
  makeBridge();
  EXPECT_EQ(send(message("echo", R"("AAH/")", true)), Replies{});
  EXPECT_EQ(webview->takeScripts(), std::vector<std::string>{"window.__PELMO__.runCallback(5,new Uint8Array([0,1,255]).buffer);"});
}

TEST_F(DispatchTest, MessageChannelUsesTheWebviewUrlAsOrigin) {
  // Same label and window as the usual web view; only the URL differs, so the refusal must come
  // from the origin.
  auto remote = std::make_shared<FakeWebView>("main", mainWindow, "https://app.pelmo.app/ventas");
  bridge->handleChannelMessage(remote, R"({"cmd":"echo","callback":5,"error":6,"__PELMO_INVOKE_KEY__":")" +
                                           std::string(kKey) + "\"}");
  EXPECT_EQ(remote->takeScripts(),
            std::vector<std::string>{R"(window.__PELMO__.runCallback(6,"Command echo not allowed by ACL");)"});
}

// PELMO_TRACE=1: one line per call, written when it is answered, naming why it was admitted or
// which grant would admit it; never its arguments, its answer or the invoke key.
TEST_F(DispatchTest, TheTraceHasALinePerCallWithTheGrantThatAdmitsOrWouldAdmitIt) {
  auto lineOf = [&](const std::function<void()>& call) {
    ::testing::internal::CaptureStderr();
    call();
    return ::testing::internal::GetCapturedStderr();
  };
  const std::string secret = R"({"value":"SECRET-ARGUMENT"})";
  EXPECT_EQ(lineOf([&] { call("echo", secret); }), "") << "no trace unless it is on";

  trace = true;
  config::GrantMap allowed;
  config::CommandGrant local;
  local.windows.emplace_back("main");
  allowed["plugin:dialog|message"].push_back(local);
  config::GrantMap denied;
  config::CommandGrant remote;
  const std::string pattern = std::string(kRemote) + "/caja/*";
  remote.context = config::GrantContext::remote(urlpattern::UrlPattern::create(pattern).value(), pattern);
  denied["plugin:dialog|open"].push_back(remote);
  makeBridge(std::make_shared<const config::AccessPolicy>(std::move(allowed), std::move(denied), config::ScopeMap{},
                                                          config::ScopeMap{}));
  auto remoteView = std::make_shared<FakeWebView>("main", mainWindow, std::string(kRemote) + "/caja/hoy?ticket=9");
  const std::string channelEcho = R"({"cmd":"echo","callback":5,"error":6,"payload":)" + secret +
                                  R"(,"__PELMO_INVOKE_KEY__":")" + std::string(kKey) + "\"}";
  const std::string channelOpen = R"({"cmd":"plugin:dialog|open","callback":5,"error":6,"__PELMO_INVOKE_KEY__":")" +
                                  std::string(kKey) + "\"}";
  struct Case {
    std::function<void()> call;
    std::string expected;  // after the time, up to "; answered"
    const char* outcome;
  };
  const std::string head = "window=main page=pelmo-app://localhost (local) ";
  const std::string remoteHead = "window=main page=http://127.0.0.1:8080 (remote) ";
  const Case cases[] = {
      {[&] { call("echo", secret); }, head + "command=echo via=ipc admitted: a program command from a local page", "ok"},
      {[&] { call("plugin:dialog|message", secret); },
       head + R"(command=plugin:dialog|message via=ipc admitted by {"command":"plugin:dialog|message","context":"local","windows":["main"]})",
       "error"},
      {[&] { call("plugin:dialog|message", secret, kRemote); },
       remoteHead + R"(command=plugin:dialog|message via=ipc refused: no grant covers it; this grant would admit it: {"command":"plugin:dialog|message","context":{"remote":"http://127.0.0.1:8080/*"},"windows":["main"]})",
       "error"},
      {[&] { bridge->handleChannelMessage(remoteView, channelEcho); },
       remoteHead + R"(command=echo via=channel refused: no grant covers it; this grant would admit it: {"command":"echo","context":{"remote":"http://127.0.0.1:8080/*"},"windows":["main"]} (a grant of a program command ends the automatic admission of local pages))",
       "error"},
      {[&] { bridge->handleChannelMessage(remoteView, channelOpen); },
       remoteHead + R"(command=plugin:dialog|open via=channel refused by the deny entry {"command":"plugin:dialog|open","context":{"remote":"http://127.0.0.1:8080/caja/*"}})",
       "error"},
  };
  const std::regex line(R"(pelmo-trace \d\d:\d\d:\d\d\.\d\d\d (.*); answered (ok|error) in \d+\.\d ms\n)");
  for (const auto& c : cases) {
    const std::string written = lineOf(c.call);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(written, parts, line)) << written;
    EXPECT_EQ(parts[1], c.expected);
    EXPECT_EQ(parts[2], c.outcome) << written;
    EXPECT_EQ(written.find("SECRET-ARGUMENT"), std::string::npos);
    EXPECT_EQ(written.find(kKey), std::string::npos);
    EXPECT_EQ(written.find("ticket"), std::string::npos) << "the page's origin only";
  }
  remoteView->takeScripts();
}

TEST_F(DispatchTest, MalformedChannelMessageIsReportedOnTheConsole) {
  bridge->handleChannelMessage(webview, "{nope");
  auto scripts = webview->takeScripts();
  ASSERT_EQ(scripts.size(), 1u);
  // rfind with position 0 tests for a prefix. Only the start of the message is pinned; the
  // parser's further wording is free.
  EXPECT_EQ(scripts[0].rfind("console.error(\"parse error at line 1, column 3", 0), 0u) << scripts[0];
}

// Only the first bar separates service and command, so a|b|c gives `a` and `b|c`. A missing bar
// gives an empty command, while a name without the exact lower-case prefix has no service and
// stays whole as a program command.
TEST(SplitCommand, ServiceAndProgramForms) {
  auto route = splitCommand("plugin:dialog|message");
  EXPECT_EQ(route.service, "dialog");
  EXPECT_EQ(route.command, "message");
  route = splitCommand("plugin:dialog");
  EXPECT_EQ(route.service, "dialog");
  EXPECT_EQ(route.command, "");
  route = splitCommand("plugin:a|b|c");
  EXPECT_EQ(route.service, "a");
  EXPECT_EQ(route.command, "b|c");
  route = splitCommand("Plugin:a|b");
  EXPECT_FALSE(route.service);
  EXPECT_EQ(route.command, "Plugin:a|b");
}

TEST(Admission, Rule) {
  auto local = config::Origin::local();
  auto remote = config::Origin::remote("https://x/");
  // Left without a value, which is how a program command is told from a service command.
  std::optional<std::string> program;
  std::optional<std::string> service = "dialog";
  // The third argument says whether a grant matched. Program commands on local pages pass without
  // one, unless the fourth argument is true; then they need a grant as well.
  EXPECT_TRUE(admitted(program, local, false, false));
  EXPECT_FALSE(admitted(program, local, false, true));
  EXPECT_TRUE(admitted(program, local, true, true));
  EXPECT_FALSE(admitted(program, remote, false, false));
  EXPECT_TRUE(admitted(program, remote, true, false));
  // Service commands need a grant even on local pages, whatever the origin.
  EXPECT_FALSE(admitted(service, local, false, false));
  EXPECT_TRUE(admitted(service, local, true, false));
  EXPECT_FALSE(admitted(service, remote, false, false));
}

}  // namespace
}  // namespace pelmo::bridge::testing
