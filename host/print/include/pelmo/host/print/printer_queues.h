#pragma once
// The print system's queues: their state, and documents handed to them. The Linux build (and
// macOS, which has the same print system) speaks to the scheduler the process is configured for
// (CUPS_SERVER, ~/.cups/client.conf, else the local one) through libcups.
//
// Every call blocks while the print system answers: call it on a thread of its own or a
// worker, never on the main thread. Each speaks on a connection of its own and every wait on
// it, libcups' own included, ends by the conversation's deadline or when the conversation is
// given up (conversation.h), so a scheduler that does not answer at all holds up no caller
// beyond its limit.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pelmo/host/print/conversation.h>
#include <pelmo/host/print/printer_state.h>

namespace pelmo::host::print {

inline constexpr std::string_view kPdfFormat = "application/pdf";
// Bytes the printer reads as they are (printer commands): no filter of the scheduler runs.
inline constexpr std::string_view kRawFormat = "application/vnd.cups-raw";

struct Document {
  std::string queue;   // as configured; empty: the default printer
  std::string title;   // the job's name, unique to this document
  std::string format;  // kPdfFormat or kRawFormat
  std::string bytes;
  std::vector<std::pair<std::string, std::string>> options;  // job options, e.g. {"PageSize", ...}
};

struct Delivery {
  enum class Outcome {
    Delivered,  // the job is released to the queue: the document is handed over
    Refused,    // the queue does not accept documents (state says why); nothing was sent
    Failed,     // the print system failed (error says how); nothing will print
    Abandoned,  // given up by its owner, whose progress() tells what may be left
  };
  Outcome outcome = Outcome::Failed;
  PrinterState state;
  std::string error;
  int jobId = 0;
};

// A job left behind by a conversation that was given up: held in the queue (it never prints
// unless released), to be cancelled once the scheduler answers. Without a job id it is found by
// its title.
struct AbandonedJob {
  std::string queue;
  std::string title;
  int jobId = 0;
};

class PrinterQueues {
 public:
  virtual ~PrinterQueues() = default;
  // The queue's state, read within `limit`. An empty name means the user's default printer
  // (`lpoptions -d`, else the scheduler's default).
  virtual PrinterState read(std::string_view queue, std::chrono::milliseconds limit) = 0;
  // Hands the document over: reads the queue's state (a queue that cannot print refuses it and
  // nothing is sent), creates the job held, sends the document and releases the job, telling
  // `conversation` each step before it starts. A job created and then not released (a failure)
  // is cancelled before this returns.
  virtual Delivery deliver(const Document& document, Conversation& conversation) = 0;
  // Cancels a job left behind; true when it is gone (cancelled, or no longer there to cancel),
  // false when the scheduler did not answer (try again later).
  virtual bool cancel(const AbandonedJob& job, std::chrono::milliseconds limit) = 0;
};

std::unique_ptr<PrinterQueues> cupsPrinterQueues();

}  // namespace pelmo::host::print
