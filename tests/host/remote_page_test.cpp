// What a remote page must not be able to do: leave the window on a page it cannot show, write
// files without the person at the till choosing where, have its calls judged local while the
// window is taken to a packaged page, or grow the program with wrong-key requests.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include <sys/stat.h>

#include <pelmo/config/target.h>
#include <pelmo/host/content_scheme.h>
#include <pelmo/testhttp/server.h>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

namespace fs = std::filesystem;

// Appends the given headers after those the text response already has, so nothing is replaced.
// They are taken by value so that each can be moved out of the list.
testhttp::Response html(const std::string& body, testhttp::Headers headers = {}) {
  auto response = testhttp::Response::text(200, "<!DOCTYPE html><title>remote</title>" + body, "text/html");
  for (auto& header : headers) response.headers.push_back(std::move(header));
  return response;
}

// A remote page of a loopback server in the window "main"; nothing navigates by itself.
struct RemotePage : LoopbackApp {
  // A test passes adjust to change the host's options, for example to install a command handler.
  // The tests here add their routes to server before they call open().
  explicit RemotePage(const std::function<void(TestHostOptions&)>& adjust = {}) : LoopbackApp(adjust, true) {}
};

// Each script tries to leave the page by a scheme the view cannot show. The proof is twofold: a
// log record for the attempt, and the old document still in place at the end.
TEST(RemotePage, NavigationsToSchemesTheViewCannotShowAreNotFollowed) {
  LogCapture records;
  RemotePage remote;
  remote.server.route("/", html("<a id='mail' href='mailto:caja@example.com?subject=x'>correo</a>"));
  ASSERT_TRUE(remote.open()) << remote.host.error();
  const std::string shown = remote.host.uri();
  // A reload would keep the address but start with a fresh window object, so this marker tells the
  // same document from a reloaded one.
  ASSERT_TRUE(remote.host.evaluate("window.__before = true;").ok());
  struct Case {
    const char* script;
    const char* record;
  } cases[] = {
      {"document.getElementById('mail').click();", "navigation not followed: mailto:caja@example.com"},
      {"location.href = 'ipc://localhost/get_app_info';", "navigation not followed: ipc://localhost/get_app_info"},
      {"location.href = 'tel:+5491100000000';", "navigation not followed: tel:+5491100000000"},
      {"location.href = 'pelmo://venta/12?token=s';", "navigation not followed: pelmo://venta/12"},
  };
  // Waiting for the record before the next script keeps a later navigation from replacing one that
  // is still pending.
  for (const auto& c : cases) {
    ASSERT_TRUE(remote.host.evaluate(c.script).ok()) << c.script;
    EXPECT_TRUE(remote.host.waitUntil([&] { return records.count(c.record) == 1; }, 5s)) << c.script << "\n" << records.all();
  }
  // The checks below expect that nothing happened, so a navigation wrongly let through first gets
  // time to show.
  remote.host.pump(300ms);
  // The page shown stays, the same document.
  EXPECT_EQ(remote.host.uri(), shown);
  EXPECT_EQ(remote.host.evaluate("return window.__before === true;").value(), true);
  EXPECT_EQ(records.count("token=s"), 0) << records.all();
}

// Looks through the process's toplevel windows and returns null when no file chooser is visible,
// so callers poll it with waitUntil. The list belongs to the caller and is freed, but the widgets
// in it are borrowed: the returned pointer is good only until the dialog is destroyed.
GtkFileChooserDialog* openSaveDialog() {
  GtkFileChooserDialog* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(item->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Directory iteration has no defined order, so the names are sorted to compare equal to a fixed
// list. Subdirectories are listed but not entered.
std::vector<std::string> filesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Goes through one accepted download, one started while the dialog is up, one cancelled and one
// whose dialog is destroyed. They share a directory, so its final listing shows that only the
// accepted one left a file.
TEST(RemotePage, DownloadsStartOnlyThroughAModalSaveDialog) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char pattern[] = "/tmp/pelmo-downloads-XXXXXX";
  const fs::path directory = mkdtemp(pattern);
  LogCapture records;
  RemotePage remote;
  remote.server.route("/", html("<a id='file' download='bashrc' href='/payload'>archivo</a>"
                                "<a id='other' href='/attachment'>otro</a>"));
  auto payload = testhttp::Response::text(200, "#!/bin/sh\necho payload\n", "application/x-sh");
  remote.server.route("/payload", payload);
  // The two links name their file in different ways: /payload through the link's download
  // attribute, /attachment through this header. The suggested name in the dialog is checked for
  // both.
  payload.headers.emplace_back("Content-Disposition", "attachment; filename=\"evil.desktop\"");
  remote.server.route("/attachment", payload);
  ASSERT_TRUE(remote.open()) << remote.host.error();
  TestHost& host = remote.host;

  ASSERT_TRUE(host.evaluate("document.getElementById('file').click();").ok());
  ASSERT_TRUE(host.waitUntil([] { return openSaveDialog() != nullptr; }, 10s));
  GtkFileChooserDialog* dialog = openSaveDialog();
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), host.window());
  // GTK returns a newly allocated string here, which the caller has to free.
  gchar* suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(suggested, "bashrc");
  g_free(suggested);

  // A second download while the dialog is up is cancelled.
  ASSERT_TRUE(host.evaluate("document.getElementById('other').click();").ok());
  // The first dialog must survive this refusal, because the same pointer is used below to accept
  // the first download.
  EXPECT_TRUE(host.waitUntil([&] { return records.count("download cancelled, a save dialog is already open") == 1; }, 10s))
      << records.all();

  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), directory.c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "bashrc");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  // The file is written after the response is handled, so the record is awaited before the content
  // is read.
  ASSERT_TRUE(host.waitUntil([&] { return records.count("download saved: ") == 1; }, 10s)) << records.all();
  const fs::path saved = directory / "bashrc";
  std::ifstream file(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "#!/bin/sh\necho payload\n");
  struct stat info {};
  ASSERT_EQ(::stat(saved.c_str(), &info), 0);
  // 0111 selects the execute bits of owner, group and others. A file saved as 0644 gives 0, while
  // 0755 would give 0111 and fail, so a downloaded script is not directly executable.
  EXPECT_EQ(info.st_mode & 0111, 0u);

  // Cancelling the dialog writes nothing.
  ASSERT_TRUE(host.evaluate("document.getElementById('other').click();").ok());
  ASSERT_TRUE(host.waitUntil([] { return openSaveDialog() != nullptr; }, 10s));
  dialog = openSaveDialog();
  suggested = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  EXPECT_STREQ(suggested, "evil.desktop");
  g_free(suggested);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), directory.c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  EXPECT_TRUE(host.waitUntil([&] { return records.count("download cancelled in the save dialog") == 1; }, 10s));
  // So does a dialog that goes without an answer.
  ASSERT_TRUE(host.evaluate("document.getElementById('other').click();").ok());
  ASSERT_TRUE(host.waitUntil([] { return openSaveDialog() != nullptr; }, 10s));
  // No response is sent this time, yet the same record is expected, which takes its count from 1
  // to 2.
  gtk_widget_destroy(GTK_WIDGET(openSaveDialog()));
  EXPECT_TRUE(host.waitUntil([&] { return records.count("download cancelled in the save dialog") == 2; }, 10s));
  host.pump(500ms);
  EXPECT_EQ(filesIn(directory), std::vector<std::string>{"bashrc"});
  fs::remove_all(directory);
}

// Calls that the host routes to the test's program command "probe", by the page they came from.
struct ProbeCalls {
  // The command handler changes both counters and the test body reads them, each under this lock.
  std::mutex mutex;
  int remote = 0;
  int local = 0;
};

// On both paths: small calls over the message channel, where the page's address is the host's
// to know, and calls too large for it over the ipc scheme, whose requests carry their origin.
TEST(RemotePage, CallsRacingANavigationToTheStartPageAreJudgedByTheirOwnDocument) {
  // The padding alone is one character over the channel's limit, so the call is too large whatever
  // the rest of its JSON adds. Building it with repeat in the page keeps the script itself short.
  const std::string schemeSized =
      "'x'.repeat(" + std::to_string(config::currentTarget().bridgeTransport.channelJsonMax + 1) + ")";
  struct Case {
    const char* path;
    std::string pad;  // script text of the payload's padding
    int callsPerTurn;
  };
  // Large calls are costlier, so a turn of the flood sends 4 of them against 40 small ones.
  for (const Case& race : {Case{"channel", "''", 40}, Case{"ipc", schemeSized, 4}}) {
    SCOPED_TRACE(race.path);
    // The handler holds its own share of the counters, so they last as long as it does.
    auto calls = std::make_shared<ProbeCalls>();
    LogCapture records;
    RemotePage remote([calls](TestHostOptions& options) {
      options.configure = [calls](host::HostBuilder& builder) {
        builder.setCommandHandler([calls](host::Invocation& call) {
          if (call.identifier != "probe") return false;
          // The index is checked first because std::get throws for a payload that is not JSON. A
          // missing "from" gives an empty string, which counts as local and would break the
          // expected total of 1.
          const auto from = call.payload.index() == 0 ? std::get<0>(call.payload).value("from", "") : "";
          std::lock_guard lock(calls->mutex);
          (from == "remote" ? calls->remote : calls->local)++;
          call.responder.resolve(nullptr);
          return true;
        });
      };
    });
    remote.server.route("/", html(""));
    ASSERT_TRUE(remote.open()) << remote.host.error();
    TestHost& host = remote.host;
    // The awaited first call has been settled before the flood starts. The flood then reschedules
    // itself without being awaited, so evaluate returns while calls keep coming until the document
    // is replaced.
    ASSERT_TRUE(host.evaluate("const pad = " + race.pad + ", n = " + std::to_string(race.callsPerTurn) + R"(;
      const bridge = window.__PELMO__;
      await bridge.invoke('probe', {from: 'remote', pad}).catch(() => {});
      (function flood() {
        for (let i = 0; i < n; i++) bridge.invoke('probe', {from: 'remote', pad}).catch(() => {});
        setTimeout(flood, 0);
      })();)").ok());
    host.pump(200ms);
    // Read before navigating, so that the wait below is for the next load and not for one already
    // finished.
    const int loads = host.loadsFinished();
    ASSERT_TRUE(host.app().webview("main")->navigate(std::string(host::kContentRoot)));
    ASSERT_TRUE(host.waitForLoad(loads + 1));
    // Leaves time for calls sent by the old document to arrive once the packaged page is in place,
    // which is the race being tested.
    host.pump(300ms);
    ASSERT_TRUE(host.evaluate("return await window.__PELMO__.invoke('probe', {from: 'local'});").ok());
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->remote, 0);
    EXPECT_EQ(calls->local, 1);
    // How many calls the flood makes varies, so one record is enough. The text stops before the
    // port, which differs between runs.
    EXPECT_GE(records.count("bridge call refused: probe from http://127.0.0.1:"), 1) << records.all();
  }
}

// Sends 300 requests with a wrong key and one ordinary call that the access rules refuse, then
// searches the log for the real key, the wrong key and the arguments.
TEST(RemotePage, WrongKeyRequestsAreFinishedAndRecordsCarryNoKeyNorArguments) {
  LogCapture records;
  std::string invokeKey;
  RemotePage remote([&invokeKey](TestHostOptions& options) {
    options.configure = [&invokeKey](host::HostBuilder& builder) { invokeKey = builder.invokeKey(); };
  });
  remote.server.route("/", html(""));
  ASSERT_TRUE(remote.open()) << remote.host.error();
  // Both outcomes of a fetch count as settled. With 300 requests and 256 left waiting, 300 - 256 =
  // 44 must settle; the further 300 ms would reveal a 45th. The script gives up after 10 s, well
  // inside the 20 s allowed to evaluate.
  auto outcome = remote.host.evaluate(R"(
    const headers = {'Content-Type': 'application/json', 'Pelmo-Callback': '1', 'Pelmo-Error': '2',
                     'Pelmo-Invoke-Key': 'WRONG-KEY-0123456789'};
    let settled = 0;
    for (let i = 0; i < 300; i++) {
      fetch('ipc://localhost/get_app_info', {method: 'POST', headers, body: '{"secret":"PAYLOAD-MARK"}'})
          .then(() => settled++, () => settled++);
    }
    const refused = await window.__PELMO__.invoke('get_app_info', {secret: 'PAYLOAD-MARK'}).catch((e) => e);
    const start = Date.now();
    while (settled < 44 && Date.now() - start < 10000) await new Promise((r) => setTimeout(r, 20));
    await new Promise((r) => setTimeout(r, 300));
    return [refused, settled];)",
                                       20s);
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  // All but the newest 256, which wait unanswered while the page lives.
  EXPECT_EQ(*outcome, Json::parse(R"(["Command get_app_info not allowed by ACL", 44])"));
  const std::string all = records.all();
  EXPECT_GE(records.count("bridge request refused: wrong invoke key from http://127.0.0.1:"), 1) << all;
  EXPECT_EQ(records.count("bridge call refused: get_app_info from http://127.0.0.1:"), 1) << all;
  // An empty string is found at position 0 of any text, so without this check a key that was not
  // captured would look like a leaked one.
  ASSERT_FALSE(invokeKey.empty());
  EXPECT_EQ(all.find(invokeKey), std::string::npos);
  EXPECT_EQ(all.find("WRONG-KEY"), std::string::npos);
  EXPECT_EQ(all.find("PAYLOAD-MARK"), std::string::npos);
}

}  // namespace
}  // namespace pelmo::testing
