/*
 * Tests the print_receipt command from the page's payload to the file on disk and the opener's
 * argument, and then its helper functions alone. The fixture points TMPDIR at a private directory
 * and PATH at a stub xdg-open. print() routes a call and waits for the reply, after which tests
 * read the receipt file, list the directory for leftovers and collect the stub's records. The
 * command writes the file first and starts the opener second, so a failed write starts nothing,
 * while a failed start leaves the file in place.
 */
#include <pelmo/commands/command_router.h>
#include <pelmo/commands/receipt.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pool_app.h"
#include "test_files.h"

namespace pelmo::commands {
namespace {

using namespace std::chrono_literals;
using pelmo::testing::readFile;
using pelmo::testing::ScopedEnv;
using pelmo::testing::TempDir;
using testing::describe;
using testing::makePageCall;

// The receipt page, line by line.
const std::string kHeader =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head>\n"
    "    <meta charset=\"UTF-8\">\n"
    "    <style>\n"
    "        @media print {\n"
    "            body { margin: 0; padding: 0; }\n"
    "            @page { size: 80mm auto; margin: 2mm; }\n"
    "        }\n"
    "    </style>\n"
    "</head>\n"
    "<body onload=\"window.print(); setTimeout(() => window.close(), 1000);\">\n"
    "    ";
// Starts with the newline that ends the content's line and has none after </html>. Its 16 bytes
// and the header's 295 make the 311 of an empty receipt.
const std::string kTrailer = "\n</body>\n</html>";

// Keeps whatever follows the last newline, even when it is empty, so n newlines give n + 1 lines:
// "a\n" becomes "a" and "", and an empty text gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// A temporary directory for TMPDIR, and a stub "xdg-open" first on PATH that leaves one file
// per start in calls/, holding the argument it got.
class ReceiptTest : public ::testing::Test {
 protected:
  // The initialisers build on each other in declaration order: tmp needs dir, receipt needs tmp,
  // and both variables are set before the pool and the router are constructed.
  ReceiptTest()
      : tmp(dir.path() / "tmp"),
        receipt((tmp / "pelmo_receipt.html").string()),
        tmpdirEnv("TMPDIR", tmp.string()),
        pathEnv("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin") {
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(dir.path() / "bin");
    std::filesystem::create_directories(dir.path() / "calls");
    const std::string calls = pelmo::testing::shellQuote((dir.path() / "calls").string());
    // $$ is the shell's process id, so stubs running at the same time write to different files.
    // Each record is written under a name with a leading dot and then renamed; openerArguments()
    // skips such names and so never reads an unfinished one.
    pelmo::testing::writeScript(dir.path() / "bin" / "xdg-open",
                                "printf '%s' \"$1\" > " + calls + "/.$$ && /bin/mv " + calls + "/.$$ " + calls + "/$$");
  }

  // The work runs on a pool thread, so the reply is awaited here; call must outlive that wait
  // because it owns the invocation.
  host::Reply print(host::Body payload) {
    auto call = makePageCall(app, "print_receipt", std::move(payload));
    EXPECT_TRUE(router.route(call->invocation));
    EXPECT_EQ(call->future.wait_for(30s), std::future_status::ready);
    return call->future.get();
  }
  host::Reply printContent(const std::string& content) { return print(host::Json{{"htmlContent", content}}); }

  // The arguments of the opener starts so far, once there are at least `count` of them.
  std::multiset<std::string> openerArguments(std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
      // A multiset, because several starts may get the same path and each of them has to count.
      std::multiset<std::string> arguments;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "calls")) {
        if (entry.path().filename().string().front() != '.') arguments.insert(*readFile(entry.path()));
      }
      // Having more records than asked for also ends the wait, so a surplus start that is already
      // recorded makes an exact comparison fail. After 20 seconds the incomplete set is returned,
      // and the caller's check fails instead of hanging.
      if (arguments.size() >= count || std::chrono::steady_clock::now() > deadline) return arguments;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Directory iteration has no defined order, so the result can be compared directly only when at
  // most one name is expected.
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) names.push_back(entry.path().filename().string());
    return names;
  }

  // Members are destroyed in reverse order: the router and the pool first, then the variables, and
  // the directory last.
  TempDir dir;
  std::filesystem::path tmp;
  std::string receipt;
  ScopedEnv tmpdirEnv;
  ScopedEnv pathEnv;
  testing::PoolApp app;
  CommandRouter router;
};

TEST_F(ReceiptTest, AnEmptyReceiptIsTheFixedPageOf311Bytes) {
  EXPECT_EQ(describe(printContent("")), "ok null");
  auto written = readFile(receipt);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), 311u);
  EXPECT_EQ(*written, kHeader + kTrailer);
  auto lines = splitLines(*written);
  ASSERT_EQ(lines.size(), 15u);
  // The header has 12 complete lines, so index 12 is its four-space indent followed by the
  // content, here empty. Indexes 13 and 14 are the two closing tags.
  EXPECT_EQ(lines[12], "    ");
  EXPECT_EQ(lines[14], "</html>");
  EXPECT_EQ(openerArguments(1), std::multiset<std::string>{receipt});
}

TEST_F(ReceiptTest, TheContentIsWrittenByteForByte) {
  // Mixes \n with \r\n, a tab, closing tags, a script and characters of two, three and four UTF-8
  // bytes, so escaping or newline conversion would change the text.
  const std::string content =
      "<h1>Venta Nº 17</h1>\n<p>Café — 3 × 2,50 €</p>\r\n<script>alert(1)</script></body></html>𝄞\t<!-- -->";
  EXPECT_EQ(describe(printContent(content)), "ok null");
  auto written = readFile(receipt);
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, kHeader + content + kTrailer);
  EXPECT_EQ(written->size(), content.size() + 311);
}

TEST_F(ReceiptTest, TheSecondReceiptReplacesTheFirst) {
  // The first receipt is the longer one, so overwriting it without truncation would leave its tail
  // behind the second.
  EXPECT_EQ(describe(printContent("<p>first receipt, the longer one</p>")), "ok null");
  EXPECT_EQ(describe(printContent("<p>second</p>")), "ok null");
  EXPECT_EQ(readFile(receipt), kHeader + "<p>second</p>" + kTrailer);
  // The receipt is the sole entry, so no pending file remains after either call.
  EXPECT_EQ(tmpEntries(), std::vector<std::string>{"pelmo_receipt.html"});
  EXPECT_EQ(openerArguments(2), (std::multiset<std::string>{receipt, receipt}));
}

TEST_F(ReceiptTest, AMissingTemporaryDirectoryIsTheOsErrorAndStartsNothing) {
  // The router already exists at this point, so the test also shows that TMPDIR is read for each
  // call and not once at construction.
  ScopedEnv missing("TMPDIR", (dir.path() / "no-such-dir").string());
  EXPECT_EQ(describe(printContent("<p>x</p>")), "error \"No such file or directory (os error 2)\"");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "no-such-dir"));
  // A receipt that works afterwards is the only start of the opener.
  ScopedEnv present("TMPDIR", tmp.string());
  EXPECT_EQ(describe(printContent("<p>y</p>")), "ok null");
  // Exact equality with one record shows that the failed call above did not start the opener.
  EXPECT_EQ(openerArguments(1), std::multiset<std::string>{receipt});
}

TEST_F(ReceiptTest, APlantedSymbolicLinkIsReplacedNotFollowed) {
  const auto victim = dir.path() / "victim.txt";
  pelmo::testing::writeFile(victim, "precious");
  // The link sits at the receipt's own path, so opening that path for writing would overwrite the
  // victim. The checks below expect a regular file in the link's place and the victim unchanged.
  std::filesystem::create_symlink(victim, receipt);
  const auto wouldBeCreated = dir.path() / "created-through-link";
  std::filesystem::create_symlink(wouldBeCreated, tmp / "other");

  EXPECT_EQ(describe(printContent("<p>x</p>")), "ok null");
  EXPECT_EQ(readFile(victim), "precious");
  EXPECT_FALSE(std::filesystem::is_symlink(receipt));
  EXPECT_EQ(readFile(receipt), kHeader + "<p>x</p>" + kTrailer);
  EXPECT_FALSE(std::filesystem::exists(wouldBeCreated));
}

TEST_F(ReceiptTest, ADanglingSymbolicLinkCreatesNothingAtItsTarget) {
  const auto target = dir.path() / "planted-target";
  // Opening a dangling link with creation enabled would create its target, which is why the
  // target's absence is checked after the call.
  std::filesystem::create_symlink(target, receipt);
  EXPECT_EQ(describe(printContent("<p>x</p>")), "ok null");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(readFile(receipt), kHeader + "<p>x</p>" + kTrailer);
}

TEST_F(ReceiptTest, APlantedHardLinkIsNotWrittenThrough) {
  const auto victim = dir.path() / "victim.txt";
  pelmo::testing::writeFile(victim, "precious");
  std::filesystem::create_hard_link(victim, receipt);
  EXPECT_EQ(describe(printContent("<p>x</p>")), "ok null");
  EXPECT_EQ(readFile(victim), "precious");
  // The receipt's name now belongs to a new file, so the victim's link count falls from 2 to 1.
  // Writing in place would have kept it at 2 and changed the victim's text.
  EXPECT_EQ(std::filesystem::hard_link_count(victim), 1u);
  EXPECT_EQ(readFile(receipt), kHeader + "<p>x</p>" + kTrailer);
}

TEST_F(ReceiptTest, ArgumentErrorsTouchNoFileAndStartNothing) {
  struct Case {
    host::Body payload;
    std::string answer;
  };
  const std::string prefix = "error \"invalid args `htmlContent` for command `print_receipt`: ";
  const std::vector<Case> cases = {
      {host::Json::object(), prefix + "command print_receipt missing required key htmlContent\""},
      {host::Json::parse(R"({"html":"<p>x</p>"})"), prefix + "command print_receipt missing required key htmlContent\""},
      {host::Bytes{'<', 'p', '>'},
       prefix + "command print_receipt expected a value for key htmlContent but the IPC call used a bytes payload\""},
  };
  for (const auto& item : cases) EXPECT_EQ(describe(print(item.payload)), item.answer);
  // Here the key is present but its value is no string, and null counts as such. Just the common
  // prefix is compared, so the wording for each type stays open.
  for (const char* wrongType : {R"({"htmlContent":7})", R"({"htmlContent":null})", R"({"htmlContent":["x"]})"}) {
    auto reply = print(host::Json::parse(wrongType));
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(describe(reply).starts_with(prefix)) << describe(reply);
  }
  // The replies have arrived by now, and neither a receipt, a pending file nor an opener record
  // may exist.
  EXPECT_TRUE(tmpEntries().empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "calls"));
}

TEST_F(ReceiptTest, APathThatIsNotUtf8GivesTheOpenerAnEmptyArgument) {
  // The lone byte \xe9 is valid in a Linux file name but not as UTF-8. The file is still written
  // under the raw path; only the opener's argument becomes empty.
  const auto odd = dir.path() / "caf\xe9";  // Latin-1, not UTF-8
  std::filesystem::create_directories(odd);
  ScopedEnv oddTmp("TMPDIR", odd.string());
  EXPECT_EQ(describe(printContent("<p>x</p>")), "ok null");
  EXPECT_EQ(readFile(odd / "pelmo_receipt.html"), kHeader + "<p>x</p>" + kTrailer);
  EXPECT_EQ(openerArguments(1), std::multiset<std::string>{""});
}

TEST_F(ReceiptTest, AnOpenerMissingFromThePathIsTheOsErrorAndTheFileStays) {
  std::filesystem::create_directories(dir.path() / "empty-bin");
  ScopedEnv path("PATH", (dir.path() / "empty-bin").string());
  EXPECT_EQ(describe(printContent("<p>x</p>")), "error \"No such file or directory (os error 2)\"");
  // The receipt is complete before the opener is looked up, so the error reply does not undo it.
  EXPECT_EQ(readFile(receipt), kHeader + "<p>x</p>" + kTrailer);
}

TEST_F(ReceiptTest, ATmpdirThatIsAFileIsTheOsErrorAndStartsNothing) {
  pelmo::testing::writeFile(dir.path() / "plain-file", "x");
  ScopedEnv file("TMPDIR", (dir.path() / "plain-file").string());
  // Error 20 differs from the missing directory's error 2: the path exists, but a plain file
  // cannot contain the receipt.
  EXPECT_EQ(describe(printContent("<p>x</p>")), "error \"Not a directory (os error 20)\"");
  EXPECT_EQ(readFile(dir.path() / "plain-file"), "x");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "calls"));
}

TEST_F(ReceiptTest, AReadOnlyDirectoryIsTheOsError) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  // Creating an entry needs write permission on the directory itself, which 0555 takes away.
  chmod(tmp.c_str(), 0555);
  EXPECT_EQ(describe(printContent("<p>x</p>")), "error \"Permission denied (os error 13)\"");
  chmod(tmp.c_str(), 0755);
}

TEST_F(ReceiptTest, ADirectoryAtTheReceiptPathIsTheOsErrorAndLeavesNoPendingFile) {
  // The directory is given a file of its own, so it can neither be replaced by a rename nor
  // removed as empty.
  std::filesystem::create_directories(receipt);
  pelmo::testing::writeFile(std::filesystem::path(receipt) / "keep", "x");
  auto reply = printContent("<p>x</p>");
  EXPECT_FALSE(reply.ok);
  // On Linux, 21 means "is a directory" and 39 "directory not empty"; either one is accepted.
  EXPECT_TRUE(describe(reply).ends_with(" (os error 21)\"") || describe(reply).ends_with(" (os error 39)\""))
      << describe(reply);
  // The name listed here is the directory itself, so the file prepared for the receipt has been
  // removed.
  EXPECT_EQ(tmpEntries(), std::vector<std::string>{"pelmo_receipt.html"});
  EXPECT_EQ(readFile(std::filesystem::path(receipt) / "keep"), "x");
}

TEST_F(ReceiptTest, OverlappingReceiptsEachLeaveACompleteFile) {
  std::vector<std::unique_ptr<testing::PageCall>> calls;
  std::set<std::string> documents;
  for (int i = 0; i < 16; ++i) {
    // Each content has its own number and length, from no x at all up to 15000, so a mixture of
    // two receipts would equal none of the expected documents.
    const std::string content = "<p>receipt " + std::to_string(i) + "</p>" + std::string(i * 1000, 'x');
    documents.insert(kHeader + content + kTrailer);
    // The calls are held by pointer, so each invocation keeps its address when the vector grows
    // while earlier work is still running.
    calls.push_back(makePageCall(app, "print_receipt", host::Json{{"htmlContent", content}}));
    ASSERT_TRUE(router.route(calls.back()->invocation));
  }
  for (auto& call : calls) EXPECT_EQ(describe(call->future.get()), "ok null");
  auto written = readFile(receipt);
  ASSERT_TRUE(written);
  // Any of the 16 receipts may be the last one written; it just has to be whole.
  EXPECT_EQ(documents.count(*written), 1u);
  EXPECT_EQ(tmpEntries(), std::vector<std::string>{"pelmo_receipt.html"});
  // All calls share one path, yet each of them starts the opener once.
  EXPECT_EQ(openerArguments(16).size(), 16u);
}

TEST_F(ReceiptTest, ATrailingSlashInTmpdirGivesOneSeparator) {
  ScopedEnv slash("TMPDIR", tmp.string() + "/");
  EXPECT_EQ(describe(printContent("")), "ok null");
  // Without care for the slash, the argument would contain two separators and differ from receipt.
  EXPECT_EQ(openerArguments(1), std::multiset<std::string>{receipt});
}

TEST(ReceiptDocument, IsHeaderContentTrailer) {
  EXPECT_EQ(receiptDocument(""), kHeader + kTrailer);
  EXPECT_EQ(kHeader.size(), 295u);
  EXPECT_EQ(kTrailer.size(), 16u);
  // The explicit length keeps the zero byte and the b after it; a plain C string would end after
  // the a.
  EXPECT_EQ(receiptDocument(std::string("a\0b", 3)), kHeader + std::string("a\0b", 3) + kTrailer);
  // 80 is the default width, so both calls give the same page.
  EXPECT_EQ(receiptDocument("<p>x</p>", 80), receiptDocument("<p>x</p>"));
}

TEST(ReceiptDocument, OnA58mmRollThePageRuleNamesThatWidthAndNothingElseChanges) {
  // Content that names the width itself keeps it: only the header's page rule changes.
  const std::string content = "@page { size: 80mm auto; }";
  std::string expected = kHeader + content + kTrailer;
  // find() returns the first match, which lies in the header, so the same words in the content
  // stay. Ten characters replace ten, which keeps the empty page at 311 bytes.
  expected.replace(expected.find("size: 80mm"), 10, "size: 58mm");
  EXPECT_EQ(receiptDocument(content, 58), expected);
  EXPECT_EQ(receiptDocument("", 58).size(), 311u);
}

// Linux consults the first and second source, macOS the first and third, and both end at /tmp. An
// empty value counts as unset. A relative first value is kept, but a relative second one is passed
// over: "run/user/relative" gives /tmp.
TEST(TemporaryDirectory, FollowsTmpdirThenThePerUserDirectoryThenTmp) {
  struct Case {
    TemporaryDirectorySources sources;
    const char* linux;
    const char* macos;
  };
  const std::vector<Case> cases = {
      {{"/custom/tmp", "/run/user/1000", "/var/folders/ab/T/"}, "/custom/tmp", "/custom/tmp"},
      {{"relative/kept", std::nullopt, std::nullopt}, "relative/kept", "relative/kept"},
      {{std::nullopt, "/run/user/1000", "/var/folders/ab/T/"}, "/run/user/1000", "/var/folders/ab/T/"},
      {{"", "/run/user/1000", "/var/folders/ab/T/"}, "/run/user/1000", "/var/folders/ab/T/"},
      {{std::nullopt, std::nullopt, "/var/folders/ab/T/"}, "/tmp", "/var/folders/ab/T/"},
      {{std::nullopt, "/run/user/1000", std::nullopt}, "/run/user/1000", "/tmp"},
      {{std::nullopt, "", ""}, "/tmp", "/tmp"},
      {{std::nullopt, "run/user/relative", std::nullopt}, "/tmp", "/tmp"},
      {{std::nullopt, std::nullopt, std::nullopt}, "/tmp", "/tmp"},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(temporaryDirectory(item.sources, config::kLinuxTarget), item.linux);
    EXPECT_EQ(temporaryDirectory(item.sources, config::kMacosTarget), item.macos);
  }
}

// The separator is added only when the directory does not already end in one, which also covers
// the root directory.
TEST(TemporaryDirectory, JoinsWithOneSeparator) {
  EXPECT_EQ(joinPath("/tmp", "pelmo_receipt.html"), "/tmp/pelmo_receipt.html");
  EXPECT_EQ(joinPath("/var/folders/ab/T/", "pelmo_receipt.html"), "/var/folders/ab/T/pelmo_receipt.html");
  EXPECT_EQ(joinPath("/", "pelmo_receipt.html"), "/pelmo_receipt.html");
}

}  // namespace
}  // namespace pelmo::commands
