// Receipts and window.print() straight to the till's printer: the real web view under Xvfb,
// the program's command router behind the real page bridge, and a real CUPS scheduler of the
// test's own whose queues print to files (pdftotext and pdfinfo read what arrived).

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include <pelmo/commands/command_router.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/host/print/printer_queues.h>
#include <pelmo/support/log.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

#include <cups/cups.h>

#include <pelmo/testing/loopback.h>
#include <pelmo/testing/poll.h>
#include <pelmo/testing/x_server.h>

#include "cups_scheduler.h"

namespace pelmo::testing {
namespace {

// One scheduler for the whole process: CUPS_SERVER is the process's, read by GTK's print
// backend once, so the queues exist before the first host prints.
CupsScheduler* scheduler = nullptr;

class SchedulerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // What the screen shows is read from an X server of this process's own, opened before GTK
    // opens a display: on the one the GUI tests share, the windows of the tests running beside
    // these open over theirs. It ends with the process, after GTK's last use of it.
    screen_ = new PrivateXServer(1920, 1080);
    ASSERT_TRUE(screen_->running()) << screen_->error();
    scheduler = new CupsScheduler();
    ASSERT_TRUE(scheduler->running()) << scheduler->error();
    for (const char* queue : {"caja", "cocina", "parada", "cerrada", "rollo", "colgada"}) {
      ASSERT_TRUE(scheduler->addQueue(queue)) << scheduler->error();
    }
    ASSERT_TRUE(scheduler->tool("lpadmin", {"-d", "caja"}));
  }
  void TearDown() override {
    delete scheduler;
    scheduler = nullptr;
  }

 private:
  PrivateXServer* screen_ = nullptr;
};
// Registration happens during static initialization, so it is in place before the tests are run.
// GoogleTest owns the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

std::string invokeScript(const std::string& payload, const std::string& command = "print_receipt") {
  return "try { return {ok: await window.__PELMO__.invoke('" + command + "', " + payload +
         ")}; } catch (e) { return {error: e}; }";
}

// Dumping through Json escapes quotes and line breaks, so any HTML survives inside the script: a"b
// becomes {"htmlContent":"a\"b"}.
std::string receiptPayload(const std::string& html) { return Json({{"htmlContent", html}}).dump(); }

// The shipped permission set plus the deployment grant of "print_receipt" for the test's web
// application, and the local grant the packaged pages keep.
std::shared_ptr<const config::AccessPolicy> policyGrantingReceipts(const std::string& origin) {
  config::AccessPolicy base = config::buildBaseAccessPolicy();
  config::GrantMap allowed = base.allowed();
  config::CommandGrant remote;
  remote.context = config::GrantContext::remote(*urlpattern::UrlPattern::create(origin + "/*"));
  remote.windows.emplace_back("main");
  config::CommandGrant local;
  local.windows.emplace_back("main");
  allowed["print_receipt"] = {remote, local};
  allowed["open_cash_drawer"] = {remote, local};
  return std::make_shared<const config::AccessPolicy>(std::move(allowed), config::GrantMap{}, config::ScopeMap{},
                                                      config::ScopeMap{});
}

// Windows on the screen beside the main one (the receipts' own windows are never mapped).
int otherShownWindows(GtkWindow* main) {
  int shown = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    // An offscreen window can be mapped without appearing on the screen, so it is left out of the
    // count.
    if (window == main || GTK_IS_OFFSCREEN_WINDOW(window)) continue;
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) ++shown;
  }
  // Only the list's links belong to the caller; the windows in it stay with GTK.
  g_list_free(windows);
  return shown;
}

std::string printerNotice(TestHost& host) { return host.noticeTexts(); }

struct Till {
  explicit Till(config::PrintingSettings printing, bool grantWebApplication = false, host::gtk::PrintLimits limits = {},
                config::CashDrawerSettings drawer = {}, std::string rollCutter = {}) {
    server.route("/venta.html", testhttp::Response::text(200, kRemotePage, "text/html; charset=utf-8"));
    server.route("/panel.html", testhttp::Response::text(200, kPanelPage, "text/html; charset=utf-8"));
    server.route("/cocina.html", testhttp::Response::text(200, kKitchenPage, "text/html; charset=utf-8"));
    server.route("/logo.png", [this](const testhttp::Request&) {
      ++imageRequests;
      return testhttp::Response::text(200, "", "image/png");
    });
    TestHostOptions options;
    options.config.settings.printing = std::move(printing);
    options.config.settings.cashDrawer = std::move(drawer);
    options.printing = limits;
    options.rollCutter = std::move(rollCutter);
    if (grantWebApplication) options.policy = policyGrantingReceipts(server.baseUrl());
    options.assets = std::make_shared<TestAssets>();
    options.assets->addHtml("/index.html", "<!DOCTYPE html><title>caja</title><p>caja</p>");
    options.configure = [](host::HostBuilder& builder) {
      auto router = std::make_shared<commands::CommandRouter>();
      builder.setCommandHandler([router](host::Invocation& call) {
        if (call.identifier.starts_with("plugin:")) return false;
        return router->route(call);
      });
    };
    host = std::make_unique<TestHost>(std::move(options));
  }

  // A refused print is not a failure here: it arrives as {error: ...}. Only a script that could
  // not be evaluated fails the expectation, and the null returned then also fails the caller's
  // comparison.
  Json print(const std::string& html, std::string_view label = "main") {
    auto result = host->evaluate(invokeScript(receiptPayload(html)), 45s, label);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : Json();
  }

  Json openDrawer() {
    auto result = host->evaluate(invokeScript("{}", "open_cash_drawer"), 45s);
    EXPECT_TRUE(result.ok()) << result.error();
    return result.ok() ? *result : Json();
  }

  // Opens a page of the test's web application and waits for it.
  void show(const std::string& path) {
    const int loads = host->loadsFinished();
    host->navigate(server.baseUrl() + path);
    ASSERT_TRUE(host->waitForLoad(loads + 1));
  }

  // More than count jobs passes too, so a test that needs the exact number compares it separately.
  bool waitForJobs(const std::string& queue, std::size_t count) {
    return host->waitUntil([&] { return scheduler->completedJobs(queue).size() >= count; }, 30s);
  }

  static constexpr const char* kRemotePage =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>venta</title></head>"
      "<body><h1>Venta 77 en la web</h1><p>Total: 9,90</p></body></html>";
  // A panel the cashier clicks, which turns green.
  static constexpr const char* kPanelPage =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>panel</title></head><body style='margin:0'>"
      "<div id='panel' style='width:100%;height:400px;background:rgb(200,0,0)' "
      "onclick=\"this.style.background='rgb(0,160,0)'\">Cobrar</div></body></html>";
  // One screen of the web application wide, many lines tall at the roll's width.
  static constexpr const char* kKitchenPage =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>cocina</title></head><body>"
      "<p>Comanda de cocina para la mesa doce con dos platos del día, una ensalada, tres postres y café para todos "
      "los de la mesa, sin prisa pero sin pausa, que la cocina cierra a las once en punto de la noche.</p>"
      "<p>Comanda de cocina para la mesa trece con cuatro platos del día, dos sopas, un flan y café para todos "
      "los de la mesa, con el pan sin sal que pidieron la última vez que vinieron a cenar al restaurante.</p>"
      "<p>Fin de la comanda</p></body></html>";

  testhttp::Server server;
  std::atomic<int> imageRequests{0};
  std::unique_ptr<TestHost> host;
};

// The page queue comes last here but before the width in PrintingSettings, so the order of the two
// differs. The leading true turns silent printing on.
config::PrintingSettings silentTo(std::string queue, int widthMm = 80, std::string pageQueue = "") {
  return config::PrintingSettings{true, std::move(queue), std::move(pageQueue), widthMm};
}

TEST(SilentPrinting, AReceiptBecomesOneJobOnTheRollWithNoWindowShown) {
  Till till(silentTo("caja"));
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  // The scheduler and its job history are shared by the tests, so each one measures from the count
  // it finds.
  const std::size_t before = scheduler->completedJobs("caja").size();
  int windowsSeen = 0;
  std::string lines;
  // Forty paragraphs make the receipt long enough that a fixed, short page would cut it or spill
  // onto a second one.
  for (int i = 1; i <= 40; ++i) lines += "<p>Artículo " + std::to_string(i) + "</p>";
  auto printed = till.print("<h1>Recibo 1001</h1><p>Café con leche 2,50 €</p>" + lines + "<p>Gracias por su compra</p>");
  EXPECT_EQ(printed, Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.host->waitUntil([&] {
    // Windows are counted at every poll and summed, so a dialog seen at any of them still shows in
    // the total after it has closed.
    windowsSeen += otherShownWindows(till.host->window());
    // The comparison is for equality, so two jobs arriving instead of one would run into the
    // timeout.
    return scheduler->completedJobs("caja").size() == before + 1;
  }, 30s));
  EXPECT_EQ(windowsSeen, 0);
  const std::string text = pdfText(scheduler->output("caja"));
  EXPECT_NE(text.find("Recibo 1001"), std::string::npos) << text;
  EXPECT_NE(text.find("Café con leche 2,50 €"), std::string::npos) << text;
  auto [width, height] = pdfPageSize(scheduler->output("caja"));
  // A point is 1/72 inch, so 80 mm is 80 / 25.4 * 72, about 226.8 points.
  EXPECT_NEAR(width, 80 / 25.4 * 72, 0.5);
  // The whole receipt on its one page, as tall as it is.
  EXPECT_EQ(pdfPages(scheduler->output("caja")), 1);
  EXPECT_NE(text.find("Gracias por su compra"), std::string::npos) << text;
  // At no less than 12 points a paragraph, forty of them need more than 480 points of height.
  EXPECT_GT(height, 40 * 12.0);
}

// The program runs in the shop's language, which names GTK's file printer and writes numbers
// with a decimal comma: the receipt is laid out and cut all the same. CTest runs it in
// es_AR.UTF-8 (pelmo_print_gui_tests_in_spanish), since the language is chosen at start.
TEST(SilentPrinting, ATillInSpanishPrintsItsReceiptOnItsRoll) {
  const char* shopLocale = g_getenv("PELMO_TEST_SHOP_LOCALE");
  if (shopLocale == nullptr) GTEST_SKIP() << "run by pelmo_print_gui_tests_in_spanish, in the shop's locale";
  Till till(silentTo("caja"));
  ASSERT_TRUE(till.host->started()) << till.host->error();
  char decimal[16];
  std::snprintf(decimal, sizeof decimal, "%.1f", 2.5);
  ASSERT_STREQ(decimal, "2,5") << "the program runs in the shop's locale, " << shopLocale;
  // The test's own readers of the printed document (pdfinfo, pdftotext) read in C.
  g_unsetenv("LC_ALL");
  ASSERT_TRUE(till.host->waitForLoad());
  const std::size_t before = scheduler->completedJobs("caja").size();
  EXPECT_EQ(till.print("<h1>Recibo 2002</h1><p>Medialunas 3,20 €</p>"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.waitForJobs("caja", before + 1));
  // And what the readers answer is read in C too.
  setlocale(LC_NUMERIC, "C");
  EXPECT_NE(pdfText(scheduler->output("caja")).find("Recibo 2002"), std::string::npos);
  auto [width, height] = pdfPageSize(scheduler->output("caja"));
  EXPECT_NEAR(width, 80 / 25.4 * 72, 0.5);
  EXPECT_LT(height, 200) << "the roll cut below its last line";
}

// The roll cutter is a program of its own: one that is missing, crashes or hangs leaves the
// receipt answered with its error and the printer notice, and nothing ever printed.
TEST(SilentPrinting, AReceiptTheRollCutterCannotCutIsAnsweredAndNeverPrints) {
  gchar* made = g_dir_make_tmp("pelmo-cutters-XXXXXX", nullptr);
  ASSERT_NE(made, nullptr);
  const std::filesystem::path folder = made;
  g_free(made);
  auto script = [&](const char* name, const char* body) {
    const std::filesystem::path path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  };
  struct Case {
    std::string cutter;
    std::string error;  // what follows `printing on the printer "cocina"`
    const char* notice;
    bool hangs = false;
  };
  const std::string missing = (folder / "missing").string();
  const Case cases[] = {
      {missing,
       " failed: the laid-out document cannot be cut: `" + missing +
           "` cannot be started: No such file or directory (os error 2)",
       "falló la impresión"},
      {script("crashes", "kill -SEGV $$"),
       " failed: the laid-out document cannot be cut: `" + (folder / "crashes").string() + "` ended with status 139",
       "falló la impresión"},
      {script("hangs", "exec sleep 30"), " did not finish in time", "no respondió a tiempo", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutter);
    host::gtk::PrintLimits limits;
    limits.printLimit = 2s;
    Till till(silentTo("cocina"), false, limits, {}, c.cutter);
    ASSERT_TRUE(till.host->started()) << till.host->error();
    ASSERT_TRUE(till.host->waitForLoad());
    const std::size_t jobs = scheduler->jobCount("cocina");
    EXPECT_EQ(till.print("<p>Recibo sin cortar</p>"), Json({{"error", "printing on the printer \"cocina\"" + c.error}}));
    EXPECT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host).find(c.notice) != std::string::npos; }, 5s))
        << printerNotice(*till.host);
    EXPECT_NE(printerNotice(*till.host).find("No se imprimió el recibo"), std::string::npos);
    // A cutter that hangs is ended a little after the answer (the time limit's grace); still
    // nothing is sent after it.
    if (c.hangs) till.host->waitUntil([] { return false; }, 2500ms);
    EXPECT_EQ(scheduler->jobCount("cocina"), jobs) << "nothing is sent";
  }
  std::filesystem::remove_all(folder);
}

TEST(SilentPrinting, TenReceiptsAtOnceComeOutAsTenJobsInOrder) {
  Till till(silentTo("cocina"));
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  const std::size_t before = scheduler->completedJobs("cocina").size();
  // The ten calls are started without awaiting any, so they overlap. Promise.all returns the
  // answers in call order, one null for each.
  auto answers = till.host->evaluate(R"(
    const calls = [];
    for (let i = 1; i <= 10; ++i) {
      calls.push(window.__PELMO__.invoke('print_receipt', {htmlContent: '<p>Comanda ' + i + ' lista</p>'}));
    }
    return await Promise.all(calls);)", 60s);
  ASSERT_TRUE(answers.ok()) << answers.error();
  EXPECT_EQ(*answers, Json::array({nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}));
  ASSERT_TRUE(till.waitForJobs("cocina", before + 10));
  auto jobs = scheduler->completedJobs("cocina");
  ASSERT_EQ(jobs.size(), before + 10);
  for (int i = 1; i <= 10; ++i) {
    // The queue's output file holds only the last job, so each text is read from the job's spooled
    // document. With 3 earlier jobs, receipt 1 is jobs[3] and receipt 10 is jobs[12].
    const std::string text = pdfText(scheduler->document(jobs[before + i - 1].id));
    EXPECT_NE(text.find("Comanda " + std::to_string(i) + " lista"), std::string::npos) << "job " << i << ": " << text;
  }
}

TEST(SilentPrinting, TheReceiptsScriptAndRemoteImageNeverRun) {
  Till till(silentTo("caja"));
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  const std::size_t before = scheduler->completedJobs("caja").size();
  const std::string image = till.server.baseUrl() + "/logo.png";
  // The receipt carries two probes: a script that would add visible text and request an image, and
  // a plain img tag pointing at the test's server. The text and the request counter show whether
  // either took effect.
  auto printed = till.print("<p>Recibo 2002</p><script>document.write('SCRIPT RAN'); new Image().src = '" + image +
                            "?script';</script><img src='" + image + "'><p onclick='x()'>fin</p>");
  EXPECT_EQ(printed, Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.waitForJobs("caja", before + 1));
  const std::string text = pdfText(scheduler->output("caja"));
  EXPECT_NE(text.find("Recibo 2002"), std::string::npos) << text;
  EXPECT_EQ(text.find("SCRIPT RAN"), std::string::npos) << text;
  // The counter is read after the job has completed, when the receipt has already been laid out
  // and printed.
  EXPECT_EQ(till.imageRequests.load(), 0);
}

TEST(SilentPrinting, AStoppedOrRefusingQueueGetsTheErrorAndTheNoticeUntilItIsReady) {
  Till till(silentTo("parada"));
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  std::vector<std::string> records;
  log::setSink([&records](log::Level, std::string_view message) { records.emplace_back(message); });

  struct Case {
    const char* stop;
    const char* start;
    const char* error;
    const char* notice;
  };
  // cupsdisable stops a queue from printing while it still accepts jobs; cupsreject makes it
  // refuse new ones. Each state has its own error for the page and its own notice for the person
  // at the till.
  for (const Case& c : {Case{"cupsdisable", "cupsenable", "the printer \"parada\" is stopped", "está detenida"},
                        Case{"cupsreject", "cupsaccept", "the printer \"parada\" is not accepting jobs", "no acepta trabajos"}}) {
    SCOPED_TRACE(c.stop);
    const std::size_t jobs = scheduler->jobCount("parada");
    ASSERT_TRUE(scheduler->tool(c.stop, {"parada"}));
    EXPECT_EQ(till.print("<p>no sale</p>"), Json({{"error", c.error}}));
    // jobCount covers every state, which matters because a stopped queue would hold a job as
    // pending, where completedJobs would not show it.
    EXPECT_EQ(scheduler->jobCount("parada"), jobs) << "nothing is sent";
    ASSERT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host).find(c.notice) != std::string::npos; }, 5s))
        << printerNotice(*till.host);
    EXPECT_NE(printerNotice(*till.host).find("«parada»"), std::string::npos);
    ASSERT_TRUE(scheduler->tool(c.start, {"parada"}));
    // The queue is released by an outside tool and nothing is printed afterwards, so the notice
    // has to disappear without a new print request.
    EXPECT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host).empty(); }, 15s)) << printerNotice(*till.host);
  }
  log::removeSink();
  auto logged = [&](const std::string& text) {
    // The whole message has to match, not just a part of it.
    return std::find(records.begin(), records.end(), text) != records.end();
  };
  EXPECT_TRUE(logged("printer \"parada\": stopped"));
  EXPECT_TRUE(logged("printer \"parada\": not accepting jobs"));
  EXPECT_TRUE(logged("printer \"parada\": ready"));
}

TEST(SilentPrinting, AnUnknownQueueAndThe58mmRoll) {
  {
    // The block destroys this till before the next one is built, so the two hosts do not exist
    // together.
    Till till(silentTo("no-existe"));
    ASSERT_TRUE(till.host->started()) << till.host->error();
    ASSERT_TRUE(till.host->waitForLoad());
    EXPECT_EQ(till.print("<p>x</p>"), Json({{"error", "there is no printer \"no-existe\""}}));
    EXPECT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host).find("no existe") != std::string::npos; }, 5s));
  }
  // The default printer of the till (the scheduler's, "caja"), on a 58 mm roll.
  Till till(silentTo("", 58));
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  const std::size_t before = scheduler->completedJobs("caja").size();
  EXPECT_EQ(till.print("<p>Recibo angosto 58</p>"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.waitForJobs("caja", before + 1));
  EXPECT_NE(pdfText(scheduler->output("caja")).find("Recibo angosto 58"), std::string::npos);
  // 58 mm is 58 / 25.4 * 72, about 164.4 points, so the width follows the setting and not the 80
  // mm used elsewhere.
  EXPECT_NEAR(pdfPageSize(scheduler->output("caja")).first, 58 / 25.4 * 72, 0.5);
}

TEST(SilentPrinting, TheWebApplicationWithADeploymentGrantPrintsAndItsWindowPrintMakesOneJob) {
  // Receipts go to "caja" and window.print() to "cocina", so the queue a job lands in shows which
  // path it took.
  Till till(silentTo("caja", 80, "cocina"), /*grantWebApplication=*/true);
  auto& host = *till.host;
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  host.navigate(till.server.baseUrl() + "/venta.html");
  // The start page was the first load, so the remote page is the second. Printing before it has
  // finished would still be judged as the local page.
  ASSERT_TRUE(host.waitForLoad(2));

  const std::size_t receipts = scheduler->completedJobs("caja").size();
  EXPECT_EQ(till.print("<p>Recibo web 3003</p>"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.waitForJobs("caja", receipts + 1));
  EXPECT_NE(pdfText(scheduler->output("caja")).find("Recibo web 3003"), std::string::npos);

  const std::size_t pages = scheduler->completedJobs("cocina").size();
  // Two baselines are taken: completed jobs tell when the page has been printed, and jobs in any
  // state reveal a duplicate that is still waiting.
  const std::size_t allPages = scheduler->jobCount("cocina");
  int windowsSeen = 0;
  ASSERT_TRUE(host.evaluate("window.print(); return true;").ok());
  ASSERT_TRUE(host.waitUntil([&] {
    windowsSeen += otherShownWindows(host.window());
    return scheduler->completedJobs("cocina").size() >= pages + 1;
  }, 30s));
  EXPECT_EQ(windowsSeen, 0) << "no print dialog";
  // This total appears only in the served page, so finding it proves that the page itself was
  // printed and not a receipt.
  EXPECT_NE(pdfText(scheduler->output("cocina")).find("Total: 9,90"), std::string::npos)
      << pdfText(scheduler->output("cocina"));
  EXPECT_NEAR(pdfPageSize(scheduler->output("cocina")).first, 80 / 25.4 * 72, 0.5);
  // The operation that made the job has finished: a second job would be queued by now.
  EXPECT_EQ(scheduler->jobCount("cocina"), allPages + 1) << "one job";
}

TEST(SilentPrinting, OffWindowPrintIsTheWebViewsOwnAndNothingIsSent) {
  // A queue is named although silent printing is off, which shows that the switch alone decides.
  Till till(config::PrintingSettings{false, "caja", "", 80});
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  EXPECT_EQ(till.host->app().silentPrinter(), nullptr);
  // Nothing of the program takes the print signal: the web view's dialog would open (the test
  // answers it instead, so no dialog is left on the screen).
  static int prints = 0;
  // A lambda passed as a C callback cannot capture, hence the static counter. It outlives the test
  // body, so it is reset in case the tests are repeated in one process.
  prints = 0;
  gulong handler = g_signal_connect(till.host->webView(), "print",
                                    G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer) -> gboolean {
                                      ++prints;
                                      // TRUE tells WebKit that the print request has been handled,
                                      // which keeps its dialog from opening.
                                      return TRUE;
                                    }),
                                    nullptr);
  const std::size_t jobs = scheduler->jobCount("caja");
  ASSERT_TRUE(till.host->evaluate("await window.print(); return true;").ok());
  EXPECT_TRUE(till.host->waitUntil([] { return prints == 1; }, 5s));
  g_signal_handler_disconnect(till.host->webView(), handler);
  // Counting jobs in every state also catches one that was queued but not yet printed.
  EXPECT_EQ(scheduler->jobCount("caja"), jobs);
}


constexpr double kPointsPerMillimetre = 72 / 25.4;

// What the scheduler sent, read back as the words of its last page.
struct PrintedRoll {
  double width = 0, height = 0;
  std::vector<PdfWord> words;
  double top() const {
    double top = height;
    for (const auto& word : words) top = std::min(top, word.yMin);
    return top;
  }
  double bottom() const {
    double bottom = 0;
    for (const auto& word : words) bottom = std::max(bottom, word.yMax);
    return bottom;
  }
  bool has(const std::string& text) const {
    return std::any_of(words.begin(), words.end(), [&](const PdfWord& word) { return word.text == text; });
  }
};

PrintedRoll printedRoll(const std::filesystem::path& pdf) {
  PrintedRoll roll;
  std::tie(roll.width, roll.height) = pdfPageSize(pdf);
  roll.words = pdfWords(pdf);
  return roll;
}

// Amounts at the right edge of the line, where a roll that printed edge to edge loses them.
std::string receiptWithAmounts(int lines) {
  std::string html = "<h1>Recibo 5005</h1>";
  for (int i = 1; i <= lines; ++i) {
    html += "<p style='margin:0'>Artículo " + std::to_string(i) + "<span style='float:right'>1.234,50</span></p>";
  }
  return html + "<p style='margin:0'>Total<span style='float:right'>FIN</span></p>";
}

TEST(SilentPrinting, AReceiptKeepsItsPageMarginsAndThePaperEndsJustBelowItsLastLine) {
  for (int width : {80, 58}) {
    SCOPED_TRACE(std::to_string(width) + " mm");
    Till till(silentTo("rollo", width));
    ASSERT_TRUE(till.host->started()) << till.host->error();
    ASSERT_TRUE(till.host->waitForLoad());
    const std::size_t before = scheduler->completedJobs("rollo").size();
    EXPECT_EQ(till.print(receiptWithAmounts(12)), Json({{"ok", nullptr}}));
    ASSERT_TRUE(till.waitForJobs("rollo", before + 1));
    const PrintedRoll roll = printedRoll(scheduler->output("rollo"));
    ASSERT_FALSE(roll.words.empty());
    ASSERT_TRUE(roll.has("FIN"));
    EXPECT_NEAR(roll.width, width * kPointsPerMillimetre, 0.5);
    // The receipt page's own @page margin (2 mm) on every side, the amounts right at it.
    const double margin = 2 * kPointsPerMillimetre;
    double right = 0;
    for (const auto& word : roll.words) {
      EXPECT_GE(word.xMin, margin - 0.5) << word.text;
      EXPECT_LE(word.xMax, roll.width - margin + 0.5) << word.text;
      right = std::max(right, word.xMax);
    }
    EXPECT_GT(right, roll.width - margin - 3) << "the lines run to the right margin";
    EXPECT_GE(roll.top(), margin - 0.5);
    // The paper ends the bottom margin below the last line's ink: within 2 mm of the line, and
    // never across it.
    EXPECT_GE(roll.height - roll.bottom(), 0.5);
    EXPECT_LE(roll.height - roll.bottom(), 2 * kPointsPerMillimetre + 0.5) << roll.height << " " << roll.bottom();
  }
}

TEST(SilentPrinting, WindowPrintIsLaidOutAtTheRollsWidthOnOnePage) {
  Till till(silentTo("caja", 58, "rollo"), /*grantWebApplication=*/true);
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  till.show("/cocina.html");
  const std::size_t before = scheduler->completedJobs("rollo").size();
  ASSERT_TRUE(till.host->evaluate("window.print(); return true;").ok());
  ASSERT_TRUE(till.waitForJobs("rollo", before + 1));
  EXPECT_EQ(pdfPages(scheduler->output("rollo")), 1);
  const PrintedRoll roll = printedRoll(scheduler->output("rollo"));
  EXPECT_NEAR(roll.width, 58 * kPointsPerMillimetre, 0.5);
  EXPECT_TRUE(roll.has("comanda")) << "the whole page on its one roll page";
  // The page sets no margins of its own: its body's margin is what is left below the last line.
  EXPECT_LE(roll.height - roll.bottom(), 16 * 0.75 + 2 * kPointsPerMillimetre);
  EXPECT_GT(roll.height, 2 * roll.width) << "the lines wrap at the roll's width";
}

TEST(SilentPrinting, TheShownPageGoesOnPaintingAndTakingClicksAfterWindowPrint) {
  Till till(silentTo("caja", 80, "cocina"), /*grantWebApplication=*/true);
  auto& host = *till.host;
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  till.show("/panel.html");
  constexpr long kRed = 0xc80000, kGreen = 0x00a000, kBlue = 0x0000ff;
  ASSERT_TRUE(host.waitUntil([&] { return host.screenPixel(100, 100) == kRed; }, 10s)) << std::hex << host.screenPixel(100, 100);

  const std::size_t pages = scheduler->completedJobs("cocina").size();
  ASSERT_TRUE(host.evaluate("window.print(); return true;").ok());
  ASSERT_TRUE(till.waitForJobs("cocina", pages + 1));
  host.pump(500ms);

  // The cashier's click reaches the page, and the screen shows what it did.
  host.click(100, 100);
  EXPECT_TRUE(host.waitUntil([&] {
    auto color = host.evaluate("return document.getElementById('panel').style.background;");
    return color.ok() && *color == Json("rgb(0, 160, 0)");
  }, 5s)) << "the click reached the page";
  EXPECT_TRUE(host.waitUntil([&] { return host.screenPixel(100, 100) == kGreen; }, 5s))
      << "the screen shows the click: " << std::hex << host.screenPixel(100, 100);
  ASSERT_TRUE(host.evaluate("document.getElementById('panel').style.background = 'rgb(0, 0, 255)';").ok());
  EXPECT_TRUE(host.waitUntil([&] { return host.screenPixel(100, 100) == kBlue; }, 5s))
      << "the screen goes on painting: " << std::hex << host.screenPixel(100, 100);
}

TEST(SilentPrinting, AHungSchedulerGivesTheErrorWithinTheLimitAndTheReceiptNeverPrintsLater) {
  host::gtk::PrintLimits limits;
  limits.printLimit = 3s;
  limits.stateLimit = 2s;
  Till till(silentTo("colgada"), false, limits);
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  const std::size_t before = scheduler->jobCount("colgada");
  scheduler->pause();
  const auto asked = std::chrono::steady_clock::now();
  const Json answer = till.print("<p>Recibo colgado</p>");
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(answer, Json({{"error", "printing on the printer \"colgada\" did not finish in time"}}));
  EXPECT_GE(waited, 3s);
  EXPECT_LT(waited, 5s) << "the limit holds while the scheduler does not answer";
  EXPECT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host).find("no respondió a tiempo") != std::string::npos; }, 2s))
      << printerNotice(*till.host);
  scheduler->resume();
  // The printer answers again: the notice goes, and nothing of the receipt given up prints.
  EXPECT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host).empty(); }, 10s)) << printerNotice(*till.host);
  till.host->pump(1s);
  EXPECT_EQ(scheduler->jobCount("colgada"), before);
  EXPECT_EQ(till.print("<p>Recibo siguiente</p>"), Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.waitForJobs("colgada", scheduler->completedJobs("colgada").size()));
}

// A conversation held at each step (the scheduler stopped as the step starts) and given up:
// before the release the job is left held and never prints (it is cancelled as the program
// cancels what it left behind); only from the release on may it print, which the page is told.
TEST(PrintDelivery, AConversationGivenUpBeforeItsReleaseNeverPrints) {
  std::shared_ptr<host::print::PrinterQueues> queues = host::print::cupsPrinterQueues();
  int count = 0;
  for (auto stage : {host::print::DeliveryStage::Creating, host::print::DeliveryStage::Sending,
                     host::print::DeliveryStage::Releasing}) {
    SCOPED_TRACE(static_cast<int>(stage));
    const std::string title = "pelmo-test-held-" + std::to_string(++count);
    struct Talk {
      std::unique_ptr<host::print::Conversation> conversation;
      host::print::Delivery delivery;
      std::atomic<bool> stopped{false}, done{false};
    };
    auto talk = std::make_shared<Talk>();
    talk->conversation = std::make_unique<host::print::Conversation>(
        std::chrono::steady_clock::now() + 30s, [talk = talk.get(), stage](host::print::DeliveryStage step) {
          if (step != stage) return;
          scheduler->pause();
          talk->stopped = true;
        });
    // Its own thread, as the program's: libcups may go on trying for a while after it is given up.
    std::thread([talk, queues, title] {
      talk->delivery = queues->deliver({"caja", title, std::string(host::print::kRawFormat), "retenido\n", {}},
                                       *talk->conversation);
      talk->done = true;
    }).detach();
    ASSERT_TRUE(pollUntil([&] { return talk->stopped.load(); }, 10s));
    std::this_thread::sleep_for(300ms);
    const auto progress = talk->conversation->abandon();
    scheduler->resume();
    EXPECT_EQ(progress.stage, stage);
    EXPECT_EQ(progress.jobId > 0, stage != host::print::DeliveryStage::Creating);
    ASSERT_TRUE(pollUntil([&] { return talk->done.load(); }, 60s));
    EXPECT_EQ(talk->delivery.outcome, host::print::Delivery::Outcome::Abandoned);
    auto jobs = [&] {
      std::vector<PrintJob> found;
      for (const auto& each : scheduler->jobs("caja")) {
        if (each.title == title) found.push_back(each);
      }
      return found;
    };
    // Held as it was left (the release never went out), then cancelled as the program does once
    // the scheduler answers.
    for (const auto& job : jobs()) EXPECT_EQ(job.state, IPP_JSTATE_HELD);
    EXPECT_TRUE(pollUntil([&] { return queues->cancel({"caja", title, progress.jobId}, 2s); }, 10s));
    EXPECT_TRUE(pollUntil([&] {
      auto left = jobs();
      return std::all_of(left.begin(), left.end(), [](const PrintJob& job) { return job.state == IPP_JSTATE_CANCELED; });
    }, 5s)) << "never printed";
  }
}

// A printer on the network as the scheduler's socket backend reaches it: a listener on loopback
// that keeps what each connection sent, in the order the connections came.
class NetworkPrinter {
 public:
  NetworkPrinter() {
    const auto listening = pelmo::testing::listenOnLoopback();
    listener_ = listening.descriptor;
    port_ = listening.port;
    thread_ = std::thread([this] { serve(); });
  }
  ~NetworkPrinter() {
    stopping_ = true;
    thread_.join();
    close(listener_);
  }
  std::string uri() const { return "socket://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd ready{listener_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      std::string bytes;
      char chunk[8192];
      for (;;) {
        // A job's bytes come at once; a quiet connection has sent them all (the backend may wait
        // for the printer to close it first).
        pollfd data{connection, POLLIN, 0};
        if (poll(&data, 1, 500) <= 0) break;
        const ssize_t count = read(connection, chunk, sizeof chunk);
        if (count <= 0) break;
        bytes.append(chunk, static_cast<std::size_t>(count));
      }
      close(connection);
      std::lock_guard lock(mutex_);
      received_.push_back(std::move(bytes));
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> received_;
};

std::string textOfPdfBytes(const std::string& bytes) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("pelmo-network-" + std::to_string(getpid()) + ".pdf");
  std::ofstream(file, std::ios::binary) << bytes;
  std::string text = pdfText(file);
  std::filesystem::remove(file);
  return text;
}

TEST(CashDrawer, ThePulseGoesToTheReceiptPrinterInTheReceiptsOrderAsItsOwnBytes) {
  NetworkPrinter printer;
  ASSERT_TRUE(scheduler->addQueue("red", printer.uri())) << scheduler->error();
  // Pin 5, a pulse of 60 ms and 240 ms off: ESC p 1 30 120.
  Till till(silentTo("red"), false, {}, config::CashDrawerSettings{"", 5, 60, 240});
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  auto answers = till.host->evaluate(R"(
    return await Promise.all([
      window.__PELMO__.invoke('print_receipt', {htmlContent: '<p>Recibo antes</p>'}),
      window.__PELMO__.invoke('open_cash_drawer'),
      window.__PELMO__.invoke('print_receipt', {htmlContent: '<p>Recibo después</p>'})]);)", 60s);
  ASSERT_TRUE(answers.ok()) << answers.error();
  EXPECT_EQ(*answers, Json::array({nullptr, nullptr, nullptr}));
  ASSERT_TRUE(till.host->waitUntil([&] { return printer.received().size() >= 3; }, 30s)) << printer.received().size();
  const auto received = printer.received();
  EXPECT_NE(textOfPdfBytes(received[0]).find("Recibo antes"), std::string::npos);
  EXPECT_EQ(received[1], std::string("\x1bp\x01\x1e\x78", 5)) << "the pulse, byte for byte, after the receipt before it";
  EXPECT_NE(textOfPdfBytes(received[2]).find("Recibo después"), std::string::npos);
}

TEST(CashDrawer, ADrawerQueueOfItsOwnGetsTheDefaultPulse) {
  NetworkPrinter drawer;
  ASSERT_TRUE(scheduler->addQueue("cajon", drawer.uri(), /*raw=*/true)) << scheduler->error();
  Till till(silentTo("caja"), false, {}, config::CashDrawerSettings{"cajon"});
  ASSERT_TRUE(till.host->started()) << till.host->error();
  ASSERT_TRUE(till.host->waitForLoad());
  EXPECT_EQ(till.openDrawer(), Json({{"ok", nullptr}}));
  ASSERT_TRUE(till.host->waitUntil([&] { return !drawer.received().empty(); }, 30s));
  // Pin 2, 100 ms on and 500 ms off: ESC p 0 50 250.
  EXPECT_EQ(drawer.received()[0], std::string("\x1bp\x00\x32\xfa", 5));
}

TEST(CashDrawer, AStoppedMissingOrHungQueueGivesItsErrorAndTheNotice) {
  host::gtk::PrintLimits limits;
  limits.printLimit = 3s;
  limits.stateLimit = 2s;
  struct Case {
    const char* queue;
    const char* error;
    const char* notice;
    bool hang;
  };
  ASSERT_TRUE(scheduler->tool("cupsdisable", {"parada"}));
  for (const Case& c : {Case{"parada", "the printer \"parada\" is stopped", "No se abrió el cajón de dinero: la impresora «parada» está detenida.", false},
                        Case{"ninguna", "there is no printer \"ninguna\"", "No se abrió el cajón de dinero: no existe la impresora «ninguna».", false},
                        Case{"colgada", "opening the cash drawer on the printer \"colgada\" did not finish in time",
                             "No se abrió el cajón de dinero: la impresora «colgada» no respondió a tiempo.", true}}) {
    SCOPED_TRACE(c.queue);
    Till till(silentTo(c.queue), false, limits);
    ASSERT_TRUE(till.host->started()) << till.host->error();
    ASSERT_TRUE(till.host->waitForLoad());
    const std::size_t jobs = scheduler->jobCount(c.queue);
    if (c.hang) scheduler->pause();
    EXPECT_EQ(till.openDrawer(), Json({{"error", c.error}}));
    EXPECT_TRUE(till.host->waitUntil([&] { return printerNotice(*till.host) == c.notice; }, 3s)) << printerNotice(*till.host);
    if (c.hang) scheduler->resume();
    till.host->pump(500ms);
    EXPECT_EQ(scheduler->jobCount(c.queue), jobs) << "nothing is sent";
  }
  ASSERT_TRUE(scheduler->tool("cupsenable", {"parada"}));
}

}  // namespace
}  // namespace pelmo::testing
