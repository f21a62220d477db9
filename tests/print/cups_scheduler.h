#pragma once
// A CUPS scheduler of the test's own: `cupsd` with a configuration directory in a temporary
// folder, reached through a socket there (CUPS_SERVER is set to it for the whole process), with
// queues whose device is a file. The machine's own scheduler and printers are never used.
//
//   pelmo::testing::CupsScheduler cups;                 // started, CUPS_SERVER set
//   ASSERT_TRUE(cups.running()) << cups.error();
//   cups.addQueue("caja");                               // an 80 mm roll printing to a file
//   cups.tool("cupsdisable", {"caja"});                  // lpadmin, cupsenable, cupsaccept, ...
//   cups.waitForCompletedJobs("caja", 1);                // jobs in the order they were queued
//   cups.output("caja");                                 // the file the last job went to
//   cups.document(job.id);                               // a job's document as it was sent
//   cups.addQueue("cajon", "socket://127.0.0.1:9100");   // a queue of the roll to a network printer
//   cups.pause(); cups.resume();                         // the scheduler stopped (SIGSTOP) and going on

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace pelmo::testing {

struct PrintJob {
  int id = 0;
  std::string queue;
  std::string title;
  int state = 0;  // ipp_jstate_t: 3 pending, 4 held, 5 processing, 7 cancelled, 9 completed
};

// A word of a PDF page as pdftotext -bbox gives it, in points from the page's top left.
struct PdfWord {
  std::string text;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

class CupsScheduler {
 public:
  CupsScheduler();
  ~CupsScheduler();
  CupsScheduler(const CupsScheduler&) = delete;
  CupsScheduler& operator=(const CupsScheduler&) = delete;

  bool running() const { return pid_ > 0 && error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& socket() const { return socket_; }

  // A queue of the test roll printer (tests/print/data/roll.ppd) whose device is the file
  // output(name), enabled and accepting jobs. False (with error()) when lpadmin refuses.
  bool addQueue(const std::string& name);
  // The same roll printer (or, with `raw`, a queue without a driver) whose device is `uri`.
  bool addQueue(const std::string& name, const std::string& uri, bool raw = false);
  // Stops the scheduler where it is (SIGSTOP), as a hung scheduler, and lets it go on.
  void pause();
  void resume();
  // Runs one of the scheduler's administration tools against this scheduler; true on status 0.
  bool tool(const std::string& program, const std::vector<std::string>& arguments);

  // The completed jobs of a queue, oldest first.
  std::vector<PrintJob> completedJobs(const std::string& queue) const;
  // Waits (with a deadline) until the queue has completed at least `count` jobs.
  bool waitForCompletedJobs(const std::string& queue, std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  // Every job the scheduler knows of, in any state.
  std::size_t jobCount(const std::string& queue) const;
  std::vector<PrintJob> jobs(const std::string& queue) const;

  std::filesystem::path output(const std::string& queue) const;
  std::filesystem::path document(int jobId) const;

 private:
  std::vector<PrintJob> jobsOf(const std::string& queue, int which) const;

  std::filesystem::path root_;
  std::string socket_;
  pid_t pid_ = -1;
  std::string error_;
};

// The text of a PDF file (pdftotext), or empty when it cannot be read.
std::string pdfText(const std::filesystem::path& pdf);
// The first page's width and height in points (pdfinfo); {0, 0} when it cannot be read.
std::pair<double, double> pdfPageSize(const std::filesystem::path& pdf);
// The number of pages (pdfinfo); 0 when it cannot be read.
int pdfPages(const std::filesystem::path& pdf);
// The words of the last page with their boxes (pdftotext -bbox).
std::vector<PdfWord> pdfWords(const std::filesystem::path& pdf);

}  // namespace pelmo::testing
