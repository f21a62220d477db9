#include <pelmo/process/os_error.h>
#include <pelmo/process/run.h>
#include <pelmo/process/spawn.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"

namespace pelmo::process {
namespace {

using pelmo::testing::ScopedEnv;
using pelmo::testing::TempDir;
using pelmo::testing::waitForFile;
using pelmo::testing::writeRecordingStub;
using pelmo::testing::writeScript;

// The descriptions are the system's own, so these lines depend on its wording, its language and
// its error numbers.
TEST(OsErrorText, IsTheSystemDescriptionWithTheNumber) {
  EXPECT_EQ(osErrorText(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(osErrorText(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(osErrorText(EINVAL), "Invalid argument (os error 22)");
}

class SpawnTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(SpawnTest, ReapedSpawnFindsTheProgramOnThePathAndPassesTheArgument) {
  std::filesystem::create_directory(dir.path() / "bin");
  writeRecordingStub(dir.path() / "bin" / "pelmo-test-opener", dir.file("record"));
  // PATH holds this one directory, so the bare name cannot be found elsewhere.
  ScopedEnv path("PATH", (dir.path() / "bin").string());

  // The space shows that the argument arrives in one piece, not split as a shell would do.
  auto started = spawnReaped("pelmo-test-opener", {"/tmp/some file.html"});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(waitForFile(dir.file("record")), "/tmp/some file.html");
}

TEST_F(SpawnTest, ReapedSpawnInheritsTheStandardStreams) {
  std::filesystem::create_directory(dir.path() / "bin");
  // The marker is written after the echo, so once it exists the output is already in the file.
  writeScript(dir.path() / "bin" / "pelmo-test-echo", "echo from-child; : > " + dir.file("done"));
  ScopedEnv path("PATH", (dir.path() / "bin").string());

  int saved = dup(STDOUT_FILENO);
  int out = open(dir.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, STDOUT_FILENO);
  close(out);
  auto started = spawnReaped("pelmo-test-echo", {});
  // The real output is put back before the first assertion that follows, so that a failure message
  // does not end up in the child's file.
  dup2(saved, STDOUT_FILENO);
  close(saved);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(waitForFile(dir.file("done")));
  EXPECT_EQ(pelmo::testing::readFile(dir.file("stdout")), "from-child\n");
}

TEST_F(SpawnTest, ReapedSpawnOfAProgramNotOnThePathFailsInTheOsForm) {
  ScopedEnv path("PATH", dir.path().string());
  auto started = spawnReaped("pelmo-no-such-program", {"x"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

// The length 3 is needed to build the argument, as the string would otherwise end at the zero byte
// and hold just a. Program arguments are C strings, so the program could not receive the part
// after that byte; both ways of starting refuse it.
TEST_F(SpawnTest, ArgumentsWithANulByteAreRefused) {
  auto reaped = spawnReaped("true", {std::string("a\0b", 3)});
  ASSERT_FALSE(reaped);
  EXPECT_EQ(reaped.error(), "Invalid argument (os error 22)");
  auto detached = spawnDetached("/bin/true", {std::string("a\0b", 3)});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), "Invalid argument (os error 22)");
}

TEST_F(SpawnTest, DetachedProgramGetsItsArgumentANewSessionAndNullStreams) {
  const std::string stub = dir.file("opener");
  // The script reads its stream links before the braces, because the redirection there changes its
  // own standard output. Field 6 of the stat line is the session id; cut counts spaces, so the
  // stub's name must contain none. The final move makes the file appear only when complete.
  const std::string facts = dir.file("facts");
  // Its session id, whether its session leader is itself, and where its streams point.
  writeScript(stub, "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
                    "{ printf '%s\\n' \"$1\"; cut -d' ' -f6 /proc/$$/stat; echo $$; "
                    "echo \"$in\"; echo \"$out\"; echo \"$err\"; } > " +
                        facts + ".part; /bin/mv " + facts + ".part " + facts);
  auto started = spawnDetached(stub, {"https://example.com/?a=1&b=2"});
  ASSERT_TRUE(started) << started.error();
  auto content = waitForFile(facts);
  ASSERT_TRUE(content);
  std::istringstream lines(*content);
  std::string argument, sid, pid, in, out, err;
  // The lines have to be read in the order in which the script writes them.
  std::getline(lines, argument);
  std::getline(lines, sid);
  std::getline(lines, pid);
  std::getline(lines, in);
  std::getline(lines, out);
  std::getline(lines, err);
  EXPECT_EQ(argument, "https://example.com/?a=1&b=2");
  // A session has the process id of its leader, so equal numbers mean that the program leads its
  // session.
  EXPECT_EQ(sid, pid) << "the opener leads a session of its own";
  EXPECT_NE(sid, std::to_string(getsid(0)));
  EXPECT_EQ(in, "/dev/null");
  EXPECT_EQ(out, "/dev/null");
  EXPECT_EQ(err, "/dev/null");
}

TEST_F(SpawnTest, DetachedStartReturnsBeforeTheProgramEnds) {
  const std::string gate = dir.file("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The stub blocks until the test opens the gate, so it cannot have ended on return.
  writeRecordingStub(dir.file("opener"), dir.file("record"), "read line < " + gate);
  auto started = spawnDetached(dir.file("opener"), {"value"});
  ASSERT_TRUE(started) << started.error();
  // The record does not exist yet, as the stub is still waiting to read from the gate.
  EXPECT_FALSE(pelmo::testing::readFile(dir.file("record")));
  // Opening the FIFO for writing waits until the stub opens it for reading. The temporary stream
  // writes the line and closes at the end of this statement, which lets the stub go on.
  std::ofstream(gate) << "go\n";
  EXPECT_EQ(waitForFile(dir.file("record")), "value");
}

TEST_F(SpawnTest, DetachedStartOfAMissingProgramReportsTheExecFailure) {
  auto started = spawnDetached(dir.file("missing-opener"), {"x"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "No such file or directory (os error 2)");
}

TEST_F(SpawnTest, DetachedStartOfANonExecutableFileReportsTheExecFailure) {
  pelmo::testing::writeFile(dir.path() / "plain", "not a program");
  // Without any execute bit the start is denied even to root, so the result does not depend on who
  // runs the test.
  chmod(dir.file("plain").c_str(), 0644);
  auto started = spawnDetached(dir.file("plain"), {"x"});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Permission denied (os error 13)");
}

TEST_F(SpawnTest, RunToEndEndsAProgramAtItsTimeLimitWhateverItDoesWithItsStreams) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::string body;
    bool timedOut;
    int status;
    std::string output;  // the start of what it wrote
    std::size_t captureLimit = 0;
  };
  const Case cases[] = {
      {"ends in time", "echo done", false, 0, "done\n"},
      {"fails in time", "echo failed; exit 3", false, 3, "failed\n"},
      {"waits, writing nothing", "exec sleep 30", true, 128 + 9, ""},
      {"closes its streams and goes on", "echo closing; exec >/dev/null 2>&1; exec sleep 30", true, 128 + 9, "closing\n"},
      {"writes without end", "while :; do echo more; done", true, 128 + 9, "more\n"},
      {"writes without end, kept to its limit", "while :; do echo more; done", true, 128 + 9, "more\nmore\nmo", 12},
      {"writes more than its limit and ends", "seq 100000; exit 4", false, 4, "1\n2\n3\n4\n5", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(dir.path() / "program", c.body);
    RunOptions options;
    options.captureOutput = true;
    options.captureErrors = true;
    options.captureLimit = c.captureLimit;
    options.timeLimit = c.timedOut ? 300ms : 20s;
    const auto started = std::chrono::steady_clock::now();
    auto ran = runToEnd(dir.file("program"), {}, options);
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_EQ(ran->timedOut, c.timedOut);
    EXPECT_EQ(ran->status, c.status);
    EXPECT_EQ(ran->output.substr(0, c.output.size()), c.output);
    if (c.captureLimit != 0) EXPECT_EQ(ran->output, c.output) << "no more than its limit is kept";
  }
}

}  // namespace
}  // namespace pelmo::process
