// Receipts and window.print() straight to the till's printer: the real web view under Xvfb,
// the program's command router behind the real page bridge, and a real CUPS scheduler of the
// test's own whose queues print to files (pdftotext and pdfinfo read what arrived).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include <gtk/gtk.h>

#include <pelmo/commands/command_router.h>
#include <pelmo/config/access_policy.h>
#include <pelmo/support/log.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/test_host.h>

#include "cups_scheduler.h"

namespace pelmo::testing {
namespace {

// One scheduler for the whole process: CUPS_SERVER is the process's, read by GTK's print
// backend once, so the queues exist before the first host prints.
CupsScheduler* scheduler = nullptr;

// Brings up the shared scheduler before the first test and removes it after the last. A fatal
// failure in SetUp keeps GoogleTest from running the tests, but TearDown still runs and deletes
// whatever was made.
class SchedulerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    scheduler = new CupsScheduler();
    ASSERT_TRUE(scheduler->running()) << scheduler->error();
    for (const char* queue : {"caja", "cocina", "parada", "cerrada"}) ASSERT_TRUE(scheduler->addQueue(queue)) << scheduler->error();
    // "caja" becomes the scheduler's default printer, which the 58 mm test relies on when it
    // configures an empty queue name.
    ASSERT_TRUE(scheduler->tool("lpadmin", {"-d", "caja"}));
  }
  void TearDown() override {
    delete scheduler;
    scheduler = nullptr;
  }
};
// Registration happens during static initialization, so it is in place before the tests are run.
// GoogleTest owns the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

// Splices the payload into the script as an object literal, which works because JSON is a valid
// JavaScript expression. A rejected call is caught and returned as {error: ...}, so success and
// refusal both come back as ordinary values a test can compare.
std::string invokeScript(const std::string& payload) {
  return "try { return {ok: await window.__PELMO__.invoke('print_receipt', " + payload +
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
  // The assignment replaces whatever the base set held for this command, which is why the local
  // grant has to be listed again beside the remote one.
  allowed["print_receipt"] = {remote, local};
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

// Reads the notice from the widget tree: the web view's parent, that parent's first child, the
// info bars in it, and the label that comes first in each bar. The texts are joined, and no bars
// means an empty string. A change to this nesting in the window has to be followed here.
std::string printerNotice(TestHost& host) {
  GtkWidget* view = GTK_WIDGET(host.webView());
  GtkWidget* layout = gtk_widget_get_parent(view);
  GList* rows = gtk_container_get_children(GTK_CONTAINER(layout));
  std::string text;
  GList* bars = gtk_container_get_children(GTK_CONTAINER(rows->data));
  for (GList* item = bars; item != nullptr; item = item->next) {
    GList* content = gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(item->data))));
    if (content != nullptr && GTK_IS_LABEL(content->data)) text += gtk_label_get_text(GTK_LABEL(content->data));
    g_list_free(content);
  }
  g_list_free(bars);
  g_list_free(rows);
  return text;
}

// A complete till for one test: a local web server, a host with the given printing settings, and
// the command router behind the page bridge. Members are destroyed in reverse order, so the host
// goes away while the server and the counter it can reach still exist.
struct Till {
  explicit Till(config::PrintingSettings printing, bool grantWebApplication = false) {
    server.route("/venta.html", testhttp::Response::text(200, kRemotePage, "text/html; charset=utf-8"));
    // The handler keeps a pointer to this Till, so the object must stay where it was built. Tests
    // read the counter to prove that an image was not fetched.
    server.route("/logo.png", [this](const testhttp::Request&) {
      ++imageRequests;
      return testhttp::Response::text(200, "", "image/png");
    });
    TestHostOptions options;
    options.config.settings.printing = std::move(printing);
    if (grantWebApplication) options.policy = policyGrantingReceipts(server.baseUrl());
    options.assets = std::make_shared<TestAssets>();
    options.assets->addHtml("/index.html", "<!DOCTYPE html><title>caja</title><p>caja</p>");
    options.configure = [](host::HostBuilder& builder) {
      auto router = std::make_shared<commands::CommandRouter>();
      builder.setCommandHandler([router](host::Invocation& call) {
        // Identifiers starting with "plugin:" are declined here and do not reach the router. The
        // lambda shares ownership of the router, which therefore lives as long as the handler.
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

  // More than count jobs passes too, so a test that needs the exact number compares it separately.
  bool waitForJobs(const std::string& queue, std::size_t count) {
    return host->waitUntil([&] { return scheduler->completedJobs(queue).size() >= count; }, 30s);
  }

  static constexpr const char* kRemotePage =
      "<!DOCTYPE html><html><head><meta charset='utf-8'><title>venta</title></head>"
      "<body><h1>Venta 77 en la web</h1><p>Total: 9,90</p></body></html>";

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

}  // namespace
}  // namespace pelmo::testing
