// What the program makes of a printer queue's state, the order documents print in, and the
// roll's documents cut to their content by the roll cutter.

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <pelmo/host/print/print_order.h>
#include <pelmo/host/print/printer_state.h>
#include <pelmo/host/print/roll_cut.h>
#include <pelmo/host/print/roll_document.h>
#include <pelmo/process/run.h>

namespace pelmo::host::print {
namespace {

TEST(PrinterState, ClassifiesTheSchedulersAttributes) {
  struct Case {
    // The fields are the state number, whether jobs are accepted, and the reasons. States 3, 4 and
    // 5 alone give Ready, Printing and Stopped, but a reason can override the state: a printing
    // queue (4) with media-needed-warning counts as NoPaper.
    QueueAttributes attributes;
    PrinterCondition expected;
  };
  // A keyword counts with or without its severity ending, so media-empty and media-empty-error
  // both mean NoPaper. An unrelated reason in front does not hide a known one. Matching by prefix
  // would break the last row, where media-empty-soon-warning has to leave the queue Ready.
  const Case cases[] = {
      {{3, true, {}}, PrinterCondition::Ready},
      {{4, true, {}}, PrinterCondition::Printing},
      {{5, true, {}}, PrinterCondition::Stopped},
      {{3, true, {"paused"}}, PrinterCondition::Stopped},
      // Stopped wins over every other reason, then refusing jobs.
      {{5, false, {"media-empty-error"}}, PrinterCondition::Stopped},
      {{3, false, {"media-empty-error"}}, PrinterCondition::NotAccepting},
      {{3, true, {"media-empty-error"}}, PrinterCondition::NoPaper},
      {{4, true, {"media-needed-warning"}}, PrinterCondition::NoPaper},
      {{3, true, {"media-empty"}}, PrinterCondition::NoPaper},
      {{3, true, {"offline-report"}}, PrinterCondition::Offline},
      {{3, true, {"toner-low-warning", "offline-report"}}, PrinterCondition::Offline},
      // Only whole keywords count.
      {{3, true, {"media-empty-soon-warning", "offline-mode-report", "toner-low-report"}}, PrinterCondition::Ready},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.attributes), c.expected) << c.attributes.state << " " << c.attributes.acceptingJobs << " "
                                                  << (c.attributes.reasons.empty() ? "" : c.attributes.reasons[0]);
  }
}

TEST(PrinterState, ReadsTheSchedulersOptionTexts) {
  auto attributes = queueAttributes("5", "false", "paused,media-empty-error");
  EXPECT_EQ(attributes.state, 5);
  EXPECT_FALSE(attributes.acceptingJobs);
  EXPECT_EQ(attributes.reasons, (std::vector<std::string>{"paused", "media-empty-error"}));
  // The whole text has to be a number: reading digits up to the x would give 4, not the default 3.
  // A null accepting text counts as true, and the word none gives an empty list.
  attributes = queueAttributes("4x", nullptr, "none");
  EXPECT_EQ(attributes.state, 3) << "a state that is not a number keeps the default";
  EXPECT_TRUE(attributes.acceptingJobs);
  EXPECT_TRUE(attributes.reasons.empty());
  // Empty pieces around the commas are dropped, so the four pieces here leave one reason.
  EXPECT_EQ(queueAttributes(nullptr, "true", ",,offline-report,").reasons, std::vector<std::string>{"offline-report"});
}

TEST(PrinterState, RefusesEveryConditionButReadyAndPrintingNamingThePrinter) {
  auto state = [](PrinterCondition condition, std::string queue = "caja", bool isDefault = false) {
    return PrinterState{std::move(queue), isDefault, condition, condition == PrinterCondition::Unreachable ? "No such file or directory" : ""};
  };
  EXPECT_EQ(refusal(state(PrinterCondition::Ready)), std::nullopt);
  EXPECT_EQ(refusal(state(PrinterCondition::Printing)), std::nullopt);
  EXPECT_EQ(refusal(state(PrinterCondition::Stopped)), "the printer \"caja\" is stopped");
  EXPECT_EQ(refusal(state(PrinterCondition::NotAccepting)), "the printer \"caja\" is not accepting jobs");
  EXPECT_EQ(refusal(state(PrinterCondition::NoPaper)), "the printer \"caja\" is out of paper");
  EXPECT_EQ(refusal(state(PrinterCondition::Offline)), "the printer \"caja\" is offline");
  EXPECT_EQ(refusal(state(PrinterCondition::Unknown)), "there is no printer \"caja\"");
  EXPECT_EQ(refusal(state(PrinterCondition::Unknown, "", true)), "there is no default printer");
  EXPECT_EQ(refusal(state(PrinterCondition::Stopped, "tm20", true)), "the default printer \"tm20\" is stopped");
  EXPECT_EQ(refusal(state(PrinterCondition::Unreachable)),
            "the state of the printer \"caja\" could not be read: No such file or directory");

  EXPECT_EQ(failureNotice(state(PrinterCondition::NoPaper)), "No se imprimió el recibo: la impresora «caja» no tiene papel.");
  EXPECT_EQ(failureNotice(state(PrinterCondition::Offline), DocumentKind::Page),
            "No se imprimió la página: la impresora «caja» está desconectada.");
  EXPECT_EQ(failureNotice(state(PrinterCondition::Ready)),
            "No se imprimió el recibo: falló la impresión en la impresora «caja».");
  EXPECT_EQ(failureNotice(state(PrinterCondition::Unknown, "", true)),
            "No se imprimió el recibo: no hay una impresora predeterminada.");
}

TEST(PrinterState, TimeOutsAndFailuresSayWhatMayStillHappen) {
  const PrinterState caja{"caja", false, PrinterCondition::Ready, ""};
  const PrinterState fallback{"tm20", true, PrinterCondition::Ready, ""};
  struct Case {
    DocumentKind kind;
    bool mayStillHappen;
    const char* text;
    const char* notice;
  };
  for (const Case& c : {
           Case{DocumentKind::Receipt, false, "printing on the printer \"caja\" did not finish in time",
                "No se imprimió el recibo: la impresora «caja» no respondió a tiempo."},
           Case{DocumentKind::Receipt, true, "printing on the printer \"caja\" did not finish in time: the receipt may still print",
                "Puede que el recibo aún se imprima: la impresora «caja» no respondió a tiempo. Revise la impresora antes de "
                "imprimirlo otra vez."},
           Case{DocumentKind::CashDrawer, false, "opening the cash drawer on the printer \"caja\" did not finish in time",
                "No se abrió el cajón de dinero: la impresora «caja» no respondió a tiempo."},
           Case{DocumentKind::CashDrawer, true,
                "opening the cash drawer on the printer \"caja\" did not finish in time: the drawer may still open",
                "Puede que el cajón de dinero aún se abra: la impresora «caja» no respondió a tiempo."},
       }) {
    EXPECT_EQ(timeoutText(caja, c.kind, c.mayStillHappen), c.text);
    EXPECT_EQ(timeoutNotice(caja, c.kind, c.mayStillHappen), c.notice);
  }
  EXPECT_EQ(failureText(fallback, DocumentKind::CashDrawer, "Bad request"),
            "opening the cash drawer on the default printer \"tm20\" failed: Bad request");
  EXPECT_EQ(failureText(caja, DocumentKind::Receipt, "Bad request"), "printing on the printer \"caja\" failed: Bad request");
  EXPECT_EQ(failureNotice({"caja", false, PrinterCondition::Stopped, ""}, DocumentKind::CashDrawer),
            "No se abrió el cajón de dinero: la impresora «caja» está detenida.");
}

TEST(CashDrawerPulse, IsEscPOnThePinWithTheTimesInTwoMillisecondUnits) {
  struct Case {
    int pin, onMs, offMs;
    std::string bytes;
  };
  for (const Case& c : {Case{2, 100, 500, std::string("\x1bp\x00\x32\xfa", 5)},
                        Case{5, 60, 240, std::string("\x1bp\x01\x1e\x78", 5)},
                        // Rounded to whole units, at least one and at most 255.
                        Case{2, 3, 511, std::string("\x1bp\x00\x02\xff", 5)},
                        Case{2, 0, 2, std::string("\x1bp\x00\x01\x01", 5)}}) {
    EXPECT_EQ(cashDrawerPulse(c.pin, c.onMs, c.offMs), c.bytes) << c.pin << " " << c.onMs << " " << c.offMs;
  }
}

TEST(RollDocument, ABytesThatAreNoPdfAreRefused) {
  auto cut = cutToContent("not a pdf", 5);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().rfind("the laid-out document cannot be read: ", 0), 0u) << cut.error();
}

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kRollWidthPt = 80 / 25.4 * 72;
constexpr double kLaidHeightPt = 2000;
constexpr double kMarginPt = 2 / 25.4 * 72;
// The font a receipt's text is in, embedded whole, as the engine's print operation embeds it.
constexpr const char* kReceiptFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A one-page roll document laid out kLaidHeightPt tall: two lines of text at the top in a
// TrueType font file embedded whole, the last line's baseline `lastBaselinePt` below the top.
std::string laidOutReceipt(const std::string& font, double lastBaselinePt) {
  std::ostringstream content;
  content << "BT /F1 10 Tf 5.67 " << kLaidHeightPt - lastBaselinePt + 14 << " Td (Recibo 5005) Tj 0 -14 Td (Total) Tj ET";
  std::string widths;
  for (int c = 32; c <= 126; ++c) widths += " 600";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(kRollWidthPt) + " " + std::to_string(kLaidHeightPt) +
          "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 /Widths [" + widths +
          " ] /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>",
      "<< /Length " + std::to_string(content.str().size()) + " >>\nstream\n" + content.str() + "\nendstream",
      "<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 "
      "/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 7 0 R >>",
      "<< /Length " + std::to_string(font.size()) + " /Length1 " + std::to_string(font.size()) + " >>\nstream\n" + font +
          "\nendstream",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) +
         "\n%%EOF\n";
  return pdf;
}

// The process's resident memory in bytes, what a till's memory is watched by.
long residentBytes() {
  malloc_trim(0);
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

class RollCutter : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pelmo-roll-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    font_ = readFile(kReceiptFont);
    ASSERT_GT(font_.size(), 100'000u) << kReceiptFont << " (fonts-dejavu-core) is the receipts' font";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path write(const std::string& name, const std::string& bytes, fs::perms perms = fs::perms::owner_read) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms | fs::perms::owner_read);
    return path;
  }
  // The folder holds nothing but the files the test wrote.
  std::vector<std::string> leftBehind(const std::vector<std::string>& written) const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(written.begin(), written.end(), name) == written.end()) left.push_back(name);
    }
    return left;
  }

  fs::path folder_;
  std::string font_;
};

TEST_F(RollCutter, CutsBelowTheLastLinesInkJustAsTheCutInTheProgramsOwnProcessDid) {
  for (double lastBaseline : {40.0, 371.5}) {
    SCOPED_TRACE(lastBaseline);
    const std::string pdf = laidOutReceipt(font_, lastBaseline);
    const fs::path laid = write("laid.pdf", pdf);
    auto cut = cutInRollCutter(PELMO_ROLL_CUTTER, laid.string(), kMarginPt, 30s);
    ASSERT_TRUE(cut) << cut.error();
    auto here = cutToContent(pdf, kMarginPt);
    ASSERT_TRUE(here) << here.error();
    EXPECT_EQ(cut->heightPt, here->heightPt);
    // "Total" has no descenders: its ink ends on its baseline, read a quarter millimetre (0.71 pt)
    // at a time, its edge's anti-aliasing within another.
    EXPECT_NEAR(cut->heightPt, lastBaseline + kMarginPt, 1.5);
    EXPECT_EQ(cut->pdf.rfind("%PDF-", 0), 0u);
    EXPECT_NE(cut->pdf.find("/MediaBox"), std::string::npos);
    EXPECT_EQ(leftBehind({"laid.pdf"}), std::vector<std::string>{}) << "the cut document's file is gone";
    fs::remove(laid);
  }
}

TEST_F(RollCutter, FailuresAnswerTheirReasonAndLeaveNoCutDocumentBehind) {
  const std::string laid = write("laid.pdf", "not a pdf").string();
  const std::string hangs = write("hangs", "#!/bin/sh\nexec sleep 30\n", fs::perms::owner_exec).string();
  const std::string crashes = write("crashes", "#!/bin/sh\nkill -SEGV $$\n", fs::perms::owner_exec).string();
  const std::string silent = write("silent", "#!/bin/sh\nexit 0\n", fs::perms::owner_exec).string();
  const std::string talks =
      write("talks", "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' x >&2\nexit 1\n", fs::perms::owner_exec).string();
  const std::string missing = (folder_ / "missing").string();
  struct Case {
    std::string cutter;
    std::chrono::milliseconds limit;
    std::string error;  // the start of the answer
  };
  const Case cases[] = {
      {PELMO_ROLL_CUTTER, 30s, "the laid-out document cannot be read: "},
      {missing, 30s, "the laid-out document cannot be cut: `" + missing + "` cannot be started: No such file or directory"},
      {hangs, 300ms, "the laid-out document cannot be cut: `" + hangs + "` did not finish in time"},
      {crashes, 30s, "the laid-out document cannot be cut: `" + crashes + "` ended with status 139"},
      {silent, 30s, "the laid-out document cannot be cut: `" + silent + "` answered no page height"},
      {talks, 30s, "xxxxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutter);
    const auto started = std::chrono::steady_clock::now();
    auto cut = cutInRollCutter(c.cutter, laid, kMarginPt, c.limit);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().rfind(c.error, 0), 0u) << cut.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "a cutter that hangs is ended at its limit";
    EXPECT_LE(cut.error().size(), 4096u) << "what the cutter says is kept to a line's worth";
    EXPECT_EQ(leftBehind({"laid.pdf", "hangs", "crashes", "silent", "talks"}), std::vector<std::string>{});
  }
  // A laid-out document larger than the roll takes is not read.
  const fs::path huge = write("huge.pdf", "%PDF-1.4\n", fs::perms::owner_write);
  fs::resize_file(huge, kLargestRollDocument + 1);
  auto tooLarge = cutInRollCutter(PELMO_ROLL_CUTTER, huge.string(), kMarginPt, 30s);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error(), "the laid-out document cannot be read: `" + huge.string() + "` is larger than 64 MiB");
  // The cutter refuses a margin that is no length, and answers its usage without its arguments.
  auto wrongMargin = process::runToEnd(PELMO_ROLL_CUTTER, {laid, (folder_ / "out.pdf").string(), "2mm"},
                                       {.captureErrors = true});
  ASSERT_TRUE(wrongMargin);
  EXPECT_EQ(wrongMargin->status, 1);
  EXPECT_EQ(wrongMargin->errors, "pelmo-roll-cutter: the bottom margin `2mm` is not a length in points\n");
}

// Every laid-out receipt embeds its fonts whole; read in the program's own process they would
// stay in the renderer's process-wide font caches, hundreds of documents' worth (about 0.8 MB a
// document here, 1.5 MB a receipt of the engine's). Cut in the cutter, they leave with it.
TEST_F(RollCutter, ReceiptAfterReceiptTheProgramsMemoryStaysWhereItWas) {
  constexpr int kReceipts = 30;
  const std::string laid = write("laid.pdf", laidOutReceipt(font_, 40)).string();
  ASSERT_TRUE(cutInRollCutter(PELMO_ROLL_CUTTER, laid, kMarginPt, 30s));
  const long before = residentBytes();
  for (int i = 0; i < kReceipts; ++i) {
    auto cut = cutInRollCutter(PELMO_ROLL_CUTTER, laid, kMarginPt, 30s);
    ASSERT_TRUE(cut) << cut.error();
  }
  const long grown = residentBytes() - before;
  EXPECT_LT(grown, 8L << 20) << "grew by " << grown / 1024 << " KiB over " << kReceipts << " receipts";
}

// Jobs that record when they start and finish only when the test says so.
struct Recorder {
  std::vector<int> started;
  // Entry i ends the job named in started[i], as both lists grow together when a job starts.
  std::vector<PrintOrder::Finished> finish;
  // The job keeps a pointer to this Recorder, which therefore has to outlive any job that may
  // still start.
  PrintOrder::Job job(int name) {
    return [this, name](PrintOrder::Finished finished) {
      started.push_back(name);
      finish.push_back(std::move(finished));
    };
  }
};

// The place taken with reserve() decides the turn, not the moment of fill(): 3 and 2 are filled
// first, but 2 waits for 1 to finish and 3 waits for 2.
TEST(PrintOrder, PrintsInTheOrderOfArrivalOneAtATimeWhateverOrderTheDocumentsCome) {
  PrintOrder order;
  Recorder jobs;
  auto first = order.reserve();
  auto second = order.reserve();
  auto third = order.reserve();
  auto fourth = order.reserve();
  order.fill(third, jobs.job(3));
  order.fill(second, jobs.job(2));
  EXPECT_TRUE(jobs.started.empty()) << "the first document has not come";
  order.fill(first, jobs.job(1));
  EXPECT_EQ(jobs.started, std::vector<int>{1});
  order.fill(first, jobs.job(99));  // a place is filled once
  jobs.finish[0]();
  // If this second call counted, job 3 would start while job 2 is running, and the list would read
  // 1, 2, 3.
  jobs.finish[0]();  // finishing twice starts nothing more
  EXPECT_EQ(jobs.started, (std::vector<int>{1, 2}));
  order.release(fourth);  // given up before its document came
  jobs.finish[1]();
  EXPECT_EQ(jobs.started, (std::vector<int>{1, 2, 3}));
  order.release(third);  // running: left alone
  // The running third job still counts as pending; the released fourth place does not.
  EXPECT_EQ(order.pending(), 1u);
  jobs.finish[2]();
  EXPECT_EQ(order.pending(), 0u);

  // A job that finishes at once lets the next start at once.
  auto a = order.reserve();
  auto b = order.reserve();
  std::vector<int> ran;
  // This job calls finished from inside its own start. It waits behind a, so releasing a has to
  // start it, and the count of zero below shows that finishing so early still frees the place.
  order.fill(b, [&](PrintOrder::Finished finished) { ran.push_back(2); finished(); });
  order.release(a);
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_EQ(order.pending(), 0u);
}

}  // namespace
}  // namespace pelmo::host::print
