/*
 * Sends open_external_url calls through CommandRouter and checks both the reply and what the
 * started program received. Shell stubs take the place of the system opener and record their
 * argument in a file. The command's work runs on a PoolApp's worker threads, so open() waits for
 * the reply; the record is waited for separately, since the reply may come before the opener ends.
 */
#include <pelmo/commands/command_router.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pool_app.h"
#include "test_files.h"

namespace pelmo::commands {
namespace {

using namespace std::chrono_literals;
using pelmo::testing::TempDir;
using testing::describe;
using testing::makePageCall;

class ExternalUrlTest : public ::testing::Test {
 protected:
  // route() returning true means only that the command was recognised; the answer arrives later
  // through the future. The local call object keeps the invocation alive until then.
  host::Reply open(CommandRouter& router, host::Body payload) {
    auto call = makePageCall(app, "open_external_url", std::move(payload));
    EXPECT_TRUE(router.route(call->invocation));
    EXPECT_EQ(call->future.wait_for(30s), std::future_status::ready);
    return call->future.get();
  }

  TempDir dir;
  testing::PoolApp app;
};

TEST_F(ExternalUrlTest, TheTextReachesTheOpenerUnchangedAsItsOneArgument) {
  // Besides URLs, the list has an empty text, a leading dash, spaces, quotes and shell syntax:
  // each must arrive as a single argument, neither split nor expanded.
  const std::vector<std::string> texts = {
      "https://pelmo.app/ventas?id=1&x=%20y#frag",
      "",
      "mailto:soporte@pelmo.app?subject=Hola",
      "/home/user/Documentos/factura 17.pdf",
      "not a url at all; $(touch /tmp/pwned) `id` 'quoted' \"double\" | > <",
      "-a Safari",
      "tel:+34 600 000 000",
      "https://例え.jp/ñ",
  };
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto stub = dir.path() / ("opener-" + std::to_string(i));
    const auto record = dir.path() / ("record-" + std::to_string(i));
    // The stub fails unless it gets exactly one argument. It writes to a .part file and renames
    // it, so the record never appears half written, and printf '%s' adds no newline that would
    // spoil the comparison.
    pelmo::testing::writeScript(stub, "[ $# -eq 1 ] || exit 3\nprintf '%s' \"$1\" > " +
                                          pelmo::testing::shellQuote(record.string()) + ".part && /bin/mv " +
                                          pelmo::testing::shellQuote(record.string()) + ".part " +
                                          pelmo::testing::shellQuote(record.string()));
    CommandRouter router(CommandSettings{&config::kLinuxTarget, stub.string()});
    EXPECT_EQ(describe(open(router, host::Json{{"url", texts[i]}})), "ok null") << texts[i];
    EXPECT_EQ(pelmo::testing::waitForFile(record), texts[i]);
  }
}

TEST_F(ExternalUrlTest, TheCallResolvesWhileTheOpenerIsStillRunning) {
  const auto gate = dir.path() / "gate";
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  const auto stub = dir.path() / "slow-opener";
  const auto record = dir.path() / "record";
  // Opening a FIFO for reading blocks until a writer opens it, so the stub stops before it writes
  // its record.
  pelmo::testing::writeRecordingStub(stub, record, "read line < " + pelmo::testing::shellQuote(gate.string()));
  CommandRouter router(CommandSettings{&config::kLinuxTarget, stub.string()});

  EXPECT_EQ(describe(open(router, host::Json{{"url", "https://pelmo.app"}})), "ok null");
  EXPECT_FALSE(pelmo::testing::readFile(record)) << "the opener waits at the gate";
  // The temporary stream is closed at the end of this statement, which flushes the line and lets
  // the stub go on.
  std::ofstream(gate) << "go\n";
  EXPECT_EQ(pelmo::testing::waitForFile(record), "https://pelmo.app");
}

TEST_F(ExternalUrlTest, AMissingOpenerIsTheOsError) {
  CommandRouter router(CommandSettings{&config::kLinuxTarget, (dir.path() / "no-opener").string()});
  // The call does not wait for the opener to finish, yet a failed start still reaches the reply.
  EXPECT_EQ(describe(open(router, host::Json{{"url", "https://pelmo.app"}})),
            "error \"No such file or directory (os error 2)\"");
}

TEST_F(ExternalUrlTest, ArgumentErrors) {
  // No program exists at this path, so trying to start it would give the OS error instead of the
  // argument errors expected below.
  CommandRouter router(CommandSettings{&config::kLinuxTarget, (dir.path() / "never-started").string()});
  const std::string prefix = "error \"invalid args `url` for command `open_external_url`: ";
  EXPECT_EQ(describe(open(router, host::Json::object())),
            prefix + "command open_external_url missing required key url\"");
  EXPECT_EQ(describe(open(router, host::Bytes{'h', 't'})),
            prefix + "command open_external_url expected a value for key url but the IPC call used a bytes payload\"");
  EXPECT_TRUE(describe(open(router, host::Json::parse(R"({"url":42})"))).starts_with(prefix));
}

// An empty opener setting makes the router fall back to the systemOpener of its target.
TEST_F(ExternalUrlTest, TheDefaultOpenerIsTheTargetsSystemOpener) {
  EXPECT_EQ(config::kLinuxTarget.systemOpener, "/usr/bin/xdg-open");
  EXPECT_EQ(config::kMacosTarget.systemOpener, "/usr/bin/open");
  // With the macOS row on this system the opener does not exist, which shows which path it tried.
  CommandRouter router(CommandSettings{&config::kMacosTarget, {}});
  if (std::filesystem::exists("/usr/bin/open")) GTEST_SKIP() << "/usr/bin/open exists here";
  EXPECT_EQ(describe(open(router, host::Json{{"url", "https://pelmo.app"}})),
            "error \"No such file or directory (os error 2)\"");
}

}  // namespace
}  // namespace pelmo::commands
