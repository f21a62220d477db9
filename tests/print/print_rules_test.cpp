// What the program makes of a printer queue's state, and the order documents print in.

#include <gtest/gtest.h>

#include <vector>

#include <pelmo/host/print/print_order.h>
#include <pelmo/host/print/printer_state.h>
#include <pelmo/host/print/roll_document.h>

namespace pelmo::host::print {
namespace {

TEST(PrinterState, ClassifiesTheSchedulersAttributes) {
  struct Case {
    QueueAttributes attributes;
    PrinterCondition expected;
  };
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
  attributes = queueAttributes("4x", nullptr, "none");
  EXPECT_EQ(attributes.state, 3) << "a state that is not a number keeps the default";
  EXPECT_TRUE(attributes.acceptingJobs);
  EXPECT_TRUE(attributes.reasons.empty());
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

// Jobs that record when they start and finish only when the test says so.
struct Recorder {
  std::vector<int> started;
  std::vector<PrintOrder::Finished> finish;
  PrintOrder::Job job(int name) {
    return [this, name](PrintOrder::Finished finished) {
      started.push_back(name);
      finish.push_back(std::move(finished));
    };
  }
};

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
  jobs.finish[0]();  // finishing twice starts nothing more
  EXPECT_EQ(jobs.started, (std::vector<int>{1, 2}));
  order.release(fourth);  // given up before its document came
  jobs.finish[1]();
  EXPECT_EQ(jobs.started, (std::vector<int>{1, 2, 3}));
  order.release(third);  // running: left alone
  EXPECT_EQ(order.pending(), 1u);
  jobs.finish[2]();
  EXPECT_EQ(order.pending(), 0u);

  // A job that finishes at once lets the next start at once.
  auto a = order.reserve();
  auto b = order.reserve();
  std::vector<int> ran;
  order.fill(b, [&](PrintOrder::Finished finished) { ran.push_back(2); finished(); });
  order.release(a);
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_EQ(order.pending(), 0u);
}

}  // namespace
}  // namespace pelmo::host::print
