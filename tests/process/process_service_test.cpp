/*
 * Checks how the process service turns the commands exit and restart into requests to the
 * application, with one reply to each. makeCall() builds an invocation whose responder stores and
 * counts replies, handle() runs it, and the tests compare the reply with what RecordingApp noted.
 * A valid exit code is passed on unchanged, a bad one is answered with an error text and requests
 * nothing, and a foreign command stays unanswered. Because RecordingApp just notes the requests,
 * the test process keeps running.
 */
#include <pelmo/process_service/process_service.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pelmo/host/app.h>
#include <pelmo/testing/inert_app.h>

namespace pelmo::process_service {
namespace {

// Records the exit and restart requests; everything else is inert.
class RecordingApp final : public pelmo::testing::InertApp {
 public:
  void requestExit(int code) override { exitCodes.push_back(code); }
  void requestRestart() override { ++restarts; }

  // A list, unlike a single last value, also shows a second, unwanted request.
  std::vector<int> exitCodes;
  int restarts = 0;
};

struct Call {
  host::Invocation invocation;
  std::optional<host::Reply> reply;
  // Counted separately, since a second answer would overwrite the first in reply without a trace.
  int answers = 0;
};

// The responder keeps a raw pointer to the Call, so the Call lives on the heap, where its address
// does not change when the unique_ptr is returned. The caller has to keep both the Call and app
// alive while the command is handled.
std::unique_ptr<Call> makeCall(RecordingApp& app, const std::string& command, host::Body payload) {
  auto call = std::make_unique<Call>();
  call->invocation.identifier = "plugin:process|" + command;
  call->invocation.command = command;
  call->invocation.payload = std::move(payload);
  call->invocation.app = &app;
  Call* raw = call.get();
  call->invocation.responder = host::Responder([raw](host::Reply reply) {
    raw->reply = std::move(reply);
    ++raw->answers;
  });
  return call;
}

TEST(ProcessService, IsNamedProcess) { EXPECT_EQ(ProcessService().name(), "process"); }

class ExitCodeAccepted : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(ExitCodeAccepted, RequestsTheExitAndAnswersNull) {
  RecordingApp app;
  ProcessService service;
  auto call = makeCall(app, "exit", host::Json::parse(GetParam().first));
  ASSERT_TRUE(service.handle(call->invocation));
  // This has to stop the test when no reply came, because the lines below dereference the
  // optional.
  ASSERT_EQ(call->answers, 1);
  EXPECT_TRUE(call->reply->ok);
  EXPECT_EQ(std::get<host::Json>(call->reply->body), nullptr);
  EXPECT_EQ(app.exitCodes, std::vector<int>{GetParam().second});
  EXPECT_EQ(app.restarts, 0);
}

// Both ends of the 32-bit range are accepted, and extra keys are ignored. The lowest code is
// written as -2147483647 - 1 because 2147483648 does not fit an int, so negating it would give the
// pair a wider type.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeAccepted,
                         ::testing::Values(std::pair{R"({"code":0})", 0}, std::pair{R"({"code":3})", 3},
                                           std::pair{R"({"code":-1})", -1},
                                           std::pair{R"({"code":2147483647})", 2147483647},
                                           std::pair{R"({"code":-2147483648})", -2147483647 - 1},
                                           std::pair{R"({"code":3,"extra":"ignored"})", 3}));

struct RejectedCode {
  const char* payload;  // JSON text; nullptr for a raw-bytes payload
  // When null, the test checks the prefix of the error text and leaves the rest open.
  const char* cause;
};

class ExitCodeRejected : public ::testing::TestWithParam<RejectedCode> {};

TEST_P(ExitCodeRejected, AnswersTheArgumentErrorAndRequestsNothing) {
  RecordingApp app;
  ProcessService service;
  // The bytes spell an empty JSON object, but the payload is refused for being bytes and gets a
  // cause of its own.
  host::Body payload = GetParam().payload ? host::Body(host::Json::parse(GetParam().payload))
                                          : host::Body(host::Bytes{'{', '}'});
  auto call = makeCall(app, "exit", std::move(payload));
  // True means that the command was recognised, not that it succeeded.
  ASSERT_TRUE(service.handle(call->invocation));
  ASSERT_EQ(call->answers, 1);
  EXPECT_FALSE(call->reply->ok);
  const auto& text = std::get<host::Json>(call->reply->body);
  ASSERT_TRUE(text.is_string());
  const std::string prefix = "invalid args `code` for command `exit`: ";
  EXPECT_EQ(text.get<std::string>().substr(0, prefix.size()), prefix);
  if (GetParam().cause) EXPECT_EQ(text.get<std::string>(), prefix + GetParam().cause);
  EXPECT_TRUE(app.exitCodes.empty());
  EXPECT_EQ(app.restarts, 0);
}

// The integers 2147483648 and -2147483649 lie one past the ends of the range. 3.0 and 1e3 have
// whole values but are written as floating point, which is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Codes, ExitCodeRejected,
    ::testing::Values(
        RejectedCode{R"({})", "command exit missing required key code"},
        RejectedCode{nullptr, "command exit expected a value for key code but the IPC call used a bytes payload"},
        RejectedCode{R"({"code":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        RejectedCode{R"({"code":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        RejectedCode{R"({"code":18446744073709551615})", nullptr},
        RejectedCode{R"({"code":1.5})", "invalid type: floating point `1.5`, expected i32"},
        RejectedCode{R"({"code":3.0})", nullptr}, RejectedCode{R"({"code":1e3})", nullptr},
        RejectedCode{R"({"code":"3"})", nullptr}, RejectedCode{R"({"code":true})", "invalid type: boolean `true`, expected i32"},
        RejectedCode{R"({"code":false})", nullptr},
        RejectedCode{R"({"code":null})", nullptr}, RejectedCode{R"({"code":[3]})", nullptr}));

TEST(ProcessService, RestartRequestsTheRestartAndAnswersNull) {
  RecordingApp app;
  ProcessService service;
  auto call = makeCall(app, "restart", host::Json::object());
  ASSERT_TRUE(service.handle(call->invocation));
  ASSERT_EQ(call->answers, 1);
  EXPECT_TRUE(call->reply->ok);
  EXPECT_EQ(std::get<host::Json>(call->reply->body), nullptr);
  EXPECT_EQ(app.restarts, 1);
  EXPECT_TRUE(app.exitCodes.empty());
}

// Names are compared whole and with case, so a capital, a trailing space or a missing letter makes
// a command foreign. handle() then returns false and leaves the responder unused.
TEST(ProcessService, OtherCommandsAreNotItsOwn) {
  RecordingApp app;
  ProcessService service;
  for (const char* command : {"", "Exit", "exit ", "restar", "kill"}) {
    auto call = makeCall(app, command, host::Json::object());
    EXPECT_FALSE(service.handle(call->invocation)) << command;
    EXPECT_EQ(call->answers, 0);
  }
  EXPECT_TRUE(app.exitCodes.empty());
  EXPECT_EQ(app.restarts, 0);
}

}  // namespace
}  // namespace pelmo::process_service
