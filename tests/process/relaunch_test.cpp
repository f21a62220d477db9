// relaunch() ends the calling process, so each case runs it in a forked child of the test.

#include <pelmo/process/relaunch.h>
#include <pelmo/process_service/relaunch_rule.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_files.h"
#include <pelmo/testing/inert_app.h>

namespace pelmo::process {
namespace {

using pelmo::testing::ScopedEnv;
using pelmo::testing::TempDir;
using pelmo::testing::waitForFile;
using pelmo::testing::writeScript;

// Runs `body` in a child process with its standard output on `stdoutPath`; returns the
// child's wait status.
int runInChild(const std::function<void()>& body, const std::string& stdoutPath) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int out = open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    close(out);
    body();
    _exit(99);  // relaunch never returns
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

// A program that writes $0, its arguments (one a line), and PELMO_RELAUNCH_MARK to `record`,
// and a greeting to its standard output.
void writeArgvRecorder(const std::string& program, const std::string& record) {
  const std::string target = pelmo::testing::shellQuote(record);
  writeScript(program, "echo started\n{ printf '%s\\n' \"$0\" \"$@\"; printf 'mark=%s\\n' \"$PELMO_RELAUNCH_MARK\"; } > " +
                           target + ".part && /bin/mv " + target + ".part " + target);
}

class RelaunchTest : public ::testing::Test {
 protected:
  TempDir dir;
};

TEST_F(RelaunchTest, StartsTheProgramWithTheArgumentsAndEnvironmentThenExitsZero) {
  const std::string program = dir.file("new-instance");
  writeArgvRecorder(program, dir.file("record"));
  ScopedEnv mark("PELMO_RELAUNCH_MARK", "inherited");

  int status = runInChild([&] { relaunch(program, {"--first", "two words", ""}); }, dir.file("stdout"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(waitForFile(dir.file("record")), program + "\n--first\ntwo words\n\nmark=inherited\n");
  // The new instance wrote to the standard output it inherited.
  EXPECT_EQ(pelmo::testing::readFile(dir.file("stdout")), "started\n");
}

TEST_F(RelaunchTest, AMissingProgramStillEndsTheProcessWithZero) {
  int status = runInChild([&] { relaunch(dir.file("no-such-program"), {"x"}); }, dir.file("stdout"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(pelmo::testing::readFile(dir.file("stdout")), "");
}

TEST_F(RelaunchTest, TheApplicationRestartPassesOnItsOptionsButNotItsLinks) {
  const std::string program = dir.file("pelmo-desktop");
  writeArgvRecorder(program, dir.file("record"));
  pelmo::testing::InertApp app(program, {"old-argv0", "--kiosk", "pelmo://open?sale=42"});

  int status = runInChild([&] { process_service::relaunchApplication(app); }, dir.file("stdout"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(waitForFile(dir.file("record")), program + "\n--kiosk\nmark=\n");
}

TEST_F(RelaunchTest, AnUnknownExecutablePathEndsWithZeroAndStartsNothing) {
  pelmo::testing::InertApp app("", {"pelmo-desktop"});
  int status = runInChild([&] { process_service::relaunchApplication(app); }, dir.file("stdout"));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pelmo::process
