#include "cups_scheduler.h"

#include <cups/cups.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <glib.h>

#include <pelmo/testing/poll.h>

namespace pelmo::testing {
namespace {

using namespace std::chrono_literals;

std::filesystem::path makeRoot() {
  // mkdtemp writes the final name over the X's in place, so the pattern has to be a writable
  // string, and that same string is the result.
  std::string pattern = (std::filesystem::temp_directory_path() / "pelmo-cups-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// PATH is searched first, then the fixed directories, because an ordinary user's PATH often leaves
// out the sbin ones where cupsd lives. The first hit wins, and an empty string means not found.
std::string findProgram(const std::string& name) {
  gchar* found = g_find_program_in_path(name.c_str());
  std::string path = found != nullptr ? found : "";
  g_free(found);
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/"}) {
    if (!path.empty()) break;
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) path = std::string(dir) + name;
  }
  return path;
}

// Runs a program to its end with the scheduler's environment; answers its status and output.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  // The pointers borrow from argv's strings, which outlive the synchronous call; GLib needs the
  // null entry to find the end.
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                    nullptr, &out, nullptr, &status, &error)) {
    g_clear_error(&error);
    return -1;
  }
  // The output is stored even when the program exits with an error, so callers look at the status
  // first. If the program cannot be started, the string is left untouched.
  if (output != nullptr) *output = out != nullptr ? out : "";
  g_free(out);
  // A program killed by a signal has no exit status and gives -1, the same as one that could not
  // be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CupsScheduler::CupsScheduler() : root_(makeRoot()) {
  const std::string cupsd = findProgram("cupsd");
  if (cupsd.empty()) {
    // pid_ is still -1 here, so running() is false and the destructor only has the directory to
    // remove.
    error_ = "cupsd is not installed (Debian package cups)";
    return;
  }
  for (const char* dir : {"spool", "cache", "state", "log", "out", "run"}) std::filesystem::create_directories(root_ / dir);
  // The scheduler's own user writes the device files (lp when the scheduler runs as root).
  std::filesystem::permissions(root_ / "out", std::filesystem::perms::all);
  // mkdtemp makes the directory with mode 0700. Without read and search permission for others, a
  // scheduler running as another user could not get through it to the out directory.
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
  socket_ = (root_ / "run" / "cups.sock").string();
  const std::string root = root_.string();
  {
    // The inner block closes the stream, so the file is flushed to disk before cupsd reads it. The
    // same goes for cupsd.conf below.
    std::ofstream files(root_ / "cups-files.conf");
    files << "FileDevice Yes\n"
          << "ServerRoot " << root << "\n"
          << "RequestRoot " << root << "/spool\n"
          << "TempDir " << root << "/spool\n"
          << "CacheDir " << root << "/cache\n"
          << "StateDir " << root << "/state\n"
          << "AccessLog " << root << "/log/access_log\n"
          << "ErrorLog " << root << "/log/error_log\n"
          << "PageLog " << root << "/log/page_log\n"
          << "Printcap " << root << "/printcap\n";
    if (geteuid() != 0) {
      // Run as a user, the scheduler can only be that user (root's scheduler drops to lp).
      const passwd* user = getpwuid(geteuid());
      const group* primary = getgrgid(getegid());
      if (user != nullptr) files << "User " << user->pw_name << "\n";
      if (primary != nullptr) files << "Group " << primary->gr_name << "\nSystemGroup " << primary->gr_name << "\n";
    }
  }
  {
    std::ofstream conf(root_ / "cupsd.conf");
    // PreserveJobFiles keeps the spooled files that document() points to, and PreserveJobHistory
    // keeps finished jobs listed for completedJobs(). MaxJobs 0 lifts the limit that would drop
    // old ones.
    conf << "Listen " << socket_ << "\n"
         << "Browsing Off\nLogLevel info\nWebInterface No\nDefaultAuthType None\n"
         << "PreserveJobFiles Yes\nPreserveJobHistory Yes\nMaxJobs 0\n"
         << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
         << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
  }
  const std::string conf = (root_ / "cupsd.conf").string();
  const std::string files = (root_ / "cups-files.conf").string();
  // With -f cupsd stays in the foreground, so the spawned pid is the scheduler itself and not a
  // parent that exits after forking. The waitpid and kill calls depend on that.
  std::vector<gchar*> argv{const_cast<gchar*>(cupsd.c_str()), const_cast<gchar*>("-f"), const_cast<gchar*>("-c"),
                           const_cast<gchar*>(conf.c_str()), const_cast<gchar*>("-s"),
                           const_cast<gchar*>(files.c_str()), nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status to the waitpid calls here and in the
  // destructor.
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL),
                     nullptr, nullptr, &pid, &error)) {
    error_ = std::string("cupsd could not be started: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return;
  }
  pid_ = pid;
  // The whole process (libcups, GTK's print backend, the program) speaks to this scheduler.
  setenv("CUPS_SERVER", socket_.c_str(), 1);
  // libcups lets these variables override the default destination, which would hide the default
  // set with lpadmin -d.
  unsetenv("LPDEST");
  unsetenv("PRINTER");
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (true) {
    // A successful connection is the sign of readiness; it is closed at once, as later queries
    // open their own.
    http_t* http = httpConnect2(socket_.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    if (http != nullptr) {
      httpClose(http);
      break;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped, so its pid may be reused; -1 keeps the destructor from
      // signalling it.
      pid_ = -1;
      error_ = "cupsd ended at start-up; see " + (root_ / "log" / "error_log").string();
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      // pid_ stays set so that the destructor still ends the process, while error_ makes running()
      // false.
      error_ = "cupsd did not answer on " + socket_;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

CupsScheduler::~CupsScheduler() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting for the exit before deleting keeps cupsd from writing into the directory during its
    // removal.
    waitpid(pid_, &status, 0);
  }
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

bool CupsScheduler::addQueue(const std::string& name) { return addQueue(name, "file://" + output(name).string()); }

bool CupsScheduler::addQueue(const std::string& name, const std::string& uri, bool raw) {
  const std::string ppd = std::string(PELMO_SOURCE_DIR) + "/tests/print/data/roll.ppd";
  std::vector<std::string> arguments{"-p", name, "-E", "-v", uri};
  if (raw) {
    arguments.insert(arguments.end(), {"-m", "raw"});
  } else {
    arguments.insert(arguments.end(), {"-P", ppd});
  }
  if (!tool("lpadmin", arguments)) {
    error_ = "lpadmin could not add the queue " + name;
    return false;
  }
  return true;
}

void CupsScheduler::pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void CupsScheduler::resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

bool CupsScheduler::tool(const std::string& program, const std::vector<std::string>& arguments) {
  // The server option goes first because lpadmin applies it only to the options that follow. For
  // example, cupsdisable with "caja" runs as cupsdisable -h, the socket path, caja.
  std::vector<std::string> argv{program, "-h", socket_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv) == 0;
}

std::vector<PrintJob> CupsScheduler::completedJobs(const std::string& queue) const {
  std::vector<PrintJob> found = jobsOf(queue, CUPS_WHICHJOBS_COMPLETED);
  std::erase_if(found, [](const PrintJob& job) { return job.state != IPP_JSTATE_COMPLETED; });
  return found;
}

std::vector<PrintJob> CupsScheduler::jobs(const std::string& queue) const { return jobsOf(queue, CUPS_WHICHJOBS_ALL); }

std::vector<PrintJob> CupsScheduler::jobsOf(const std::string& queue, int which) const {
  std::vector<PrintJob> found;
  http_t* http = httpConnect2(socket_.c_str(), ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
  if (http == nullptr) return found;
  cups_job_t* jobs = nullptr;
  int count = cupsGetJobs2(http, &jobs, queue.c_str(), 0, which);
  for (int i = 0; i < count; ++i) {
    found.push_back({jobs[i].id, jobs[i].dest ? jobs[i].dest : "", jobs[i].title ? jobs[i].title : "",
                     static_cast<int>(jobs[i].state)});
  }
  cupsFreeJobs(count, jobs);
  httpClose(http);
  std::sort(found.begin(), found.end(), [](const PrintJob& a, const PrintJob& b) { return a.id < b.id; });
  return found;
}

std::size_t CupsScheduler::jobCount(const std::string& queue) const { return jobs(queue).size(); }

bool CupsScheduler::waitForCompletedJobs(const std::string& queue, std::size_t count,
                                         std::chrono::milliseconds timeout) const {
  return pollUntil([&] { return completedJobs(queue).size() >= count; }, timeout, 50ms);
}

std::filesystem::path CupsScheduler::output(const std::string& queue) const { return root_ / "out" / (queue + ".prn"); }

std::filesystem::path CupsScheduler::document(int jobId) const {
  char name[32];
  // Names the first document of a job: id 42 gives d00042-001. Five digits is a minimum, so id
  // 123456 gives d123456-001.
  std::snprintf(name, sizeof name, "d%05d-001", jobId);
  return root_ / "spool" / name;
}

std::string pdfText(const std::filesystem::path& pdf) {
  std::string text;
  // The "-" sends the text to standard output, where runProgram collects it. A PDF without text
  // also gives an empty string.
  if (runProgram({"pdftotext", "-q", pdf.string(), "-"}, &text) != 0) return "";
  return text;
}

std::pair<double, double> pdfPageSize(const std::filesystem::path& pdf) {
  std::string info;
  if (runProgram({"pdfinfo", pdf.string()}, &info) != 0) return {0, 0};
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    double width = 0, height = 0;
    // A space in the format matches any run of blanks, so pdfinfo's column padding does not
    // matter: "Page size:   226.77 x 500 pts" gives {226.77, 500}. Both numbers must be read for
    // the line to count.
    if (std::sscanf(line.c_str(), "Page size: %lf x %lf", &width, &height) == 2) return {width, height};
  }
  return {0, 0};
}

int pdfPages(const std::filesystem::path& pdf) {
  std::string info;
  if (runProgram({"pdfinfo", pdf.string()}, &info) != 0) return 0;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    int pages = 0;
    // The "Page size:" line cannot match, since it has a blank where this format needs the "s".
    if (std::sscanf(line.c_str(), "Pages: %d", &pages) == 1) return pages;
  }
  return 0;
}

}  // namespace pelmo::testing

namespace pelmo::testing {

std::vector<PdfWord> pdfWords(const std::filesystem::path& pdf) {
  const int pages = pdfPages(pdf);
  std::string html;
  std::vector<PdfWord> words;
  if (pages < 1 || runProgram({"pdftotext", "-q", "-bbox", "-f", std::to_string(pages), "-l", std::to_string(pages),
                               pdf.string(), "-"}, &html) != 0) {
    return words;
  }
  std::istringstream lines(html);
  for (std::string line; std::getline(lines, line);) {
    PdfWord word;
    char text[512] = {};
    if (std::sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%511[^<]", &word.xMin,
                    &word.yMin, &word.xMax, &word.yMax, text) == 5) {
      word.text = text;
      words.push_back(std::move(word));
    }
  }
  return words;
}

}  // namespace pelmo::testing
