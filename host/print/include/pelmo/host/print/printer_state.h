#pragma once
// What the print system says about a printer queue, and what the program makes of it: whether
// a document may be sent, the error text the page receives, the line of the support log and
// the notice for the person at the till.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmo::host::print {

enum class PrinterCondition {
  Ready,         // idle, accepting jobs
  Printing,      // busy with a job, accepting more
  Stopped,       // disabled (paused) by an administrator or after an error
  NotAccepting,  // refusing new jobs
  NoPaper,       // reports that its media is empty or needed
  Offline,       // reports that it is offline
  Unknown,       // no queue of that name (or no default printer)
  Unreachable,   // the print system did not answer
};

// The print system's own view of a queue (IPP printer attributes).
struct QueueAttributes {
  int state = 3;  // printer-state: 3 idle, 4 processing, 5 stopped
  bool acceptingJobs = true;
  std::vector<std::string> reasons;  // printer-state-reasons, "none" when there are none
};

struct PrinterState {
  std::string queue;  // the queue's name; for the default printer, the name it resolved to
  bool isDefault = false;  // the deployment names no queue: the till's default printer
  PrinterCondition condition = PrinterCondition::Unknown;
  std::string detail;  // for Unreachable: the print system's error text

  friend bool operator==(const PrinterState&, const PrinterState&) = default;
};

// The attributes from the option texts the scheduler answers ("printer-state",
// "printer-is-accepting-jobs", "printer-state-reasons" as a comma-separated list); an absent
// text (null) keeps the default.
QueueAttributes queueAttributes(const char* state, const char* accepting, const char* reasons);

// The condition of a queue that exists. A stopped queue counts as stopped whatever it also
// reports; then refusing jobs, then media and offline reasons (any severity suffix).
PrinterCondition classify(const QueueAttributes& attributes);

// Documents are sent only to a ready or printing queue.
bool acceptsDocuments(PrinterCondition condition);

// The page's error text for a queue that does not accept documents, naming the printer and the
// reason; nothing when it accepts them.
std::optional<std::string> refusal(const PrinterState& state);

// The support log's word for the condition: "ready", "printing", "stopped", ...
std::string_view conditionName(PrinterCondition condition);

// The printer as the log and the page name it: "printer \"caja\"", or "default printer
// \"caja\"" when the deployment names none.
std::string printerName(const PrinterState& state);

// What goes to the printer: a receipt, a page of window.print(), the cash drawer's pulse.
enum class DocumentKind { Receipt, Page, CashDrawer };

// The page's error text when the print system failed with `cause`:
// "printing on the printer \"caja\" failed: ...", "opening the cash drawer on ... failed: ...".
std::string failureText(const PrinterState& state, DocumentKind kind, std::string_view cause);
// The page's error text when the time limit ran out. `mayStillHappen`: the document reached the
// scheduler released and may still print (the drawer may still open), so the web application can
// tell the person at the till rather than printing it again; otherwise it will not print.
std::string timeoutText(const PrinterState& state, DocumentKind kind, bool mayStillHappen);

// The window notice for the person at the till when a document could not be printed (or the
// drawer not opened), in Spanish.
std::string failureNotice(const PrinterState& state, DocumentKind kind = DocumentKind::Receipt);
// The notice when the time limit ran out.
std::string timeoutNotice(const PrinterState& state, DocumentKind kind, bool mayStillHappen);

}  // namespace pelmo::host::print
