// The host's exit path: keys, exit requests from any thread, restart, and the clean-up that
// runs before the process ends.

#include <atomic>
#include <memory>

#include "host_test_support.h"

namespace pelmo::testing {
namespace {

// Counts its own destruction, so a test sees that a resource was really destroyed and not just
// taken out of a table. The counter is shared and may outlive the host.
struct Released : host::Resource {
  explicit Released(std::shared_ptr<std::atomic<int>> count) : count(std::move(count)) {}
  ~Released() override { ++*count; }
  std::shared_ptr<std::atomic<int>> count;
};

// Records its life in the host and keeps one resource in each kind of table.
class ProbeService : public host::Service {
 public:
  // Shared by the fixture and both services, so it can still be read after the services are gone.
  // Their events land in one list, which shows the order between them.
  struct Record {
    std::vector<std::string> events;
    std::shared_ptr<std::atomic<int>> released = std::make_shared<std::atomic<int>>(0);
    std::optional<Json> section;
  };
  ProbeService(std::string name, std::shared_ptr<Record> record) : name_(std::move(name)), record_(std::move(record)) {}

  std::string name() const override { return name_; }
  Result<void> initialise(host::App& app, const Json* section) override {
    record_->events.push_back("initialise " + name_);
    // A service without a section gets null and leaves the record alone. With two services on one
    // record, the last section received stays.
    if (section != nullptr) record_->section = *section;
    app.resources().add(std::make_shared<Released>(record_->released));
    return {};
  }
  bool handle(host::Invocation&) override { return false; }
  // Notes how many resources were already gone at this moment, which lets a test tell shutdown
  // before the tables were emptied from shutdown after.
  void shutdown() override { record_->events.push_back("shutdown " + name_ + " released " + std::to_string(*record_->released)); }

 private:
  std::string name_;
  std::shared_ptr<Record> record_;
};

// Each host gets four counted resources: one from each of the two services, one in the window's
// table and one in the web view's.
struct ExitFixture : ::testing::Test {
  std::shared_ptr<ProbeService::Record> record = std::make_shared<ProbeService::Record>();

  TestHostOptions options() {
    TestHostOptions options;
    // Copies the shared_ptr under the same name instead of capturing the fixture, so the callback
    // owns its share of the record.
    options.configure = [record = record](host::HostBuilder& builder) {
      builder.addService(std::make_unique<ProbeService>("first", record));
      builder.addService(std::make_unique<ProbeService>("updater", record));
    };
    options.ready = [record = record](host::App& app) {
      app.window("main")->resources().add(std::make_shared<Released>(record->released));
      app.webview("main")->resources().add(std::make_shared<Released>(record->released));
    };
    return options;
  }
};

TEST_F(ExitFixture, ServicesAreInitialisedInRegistrationOrderWithTheirSections) {
  TestHost host(options());
  ASSERT_TRUE(host.started()) << host.error();
  // Checked with ASSERT, because the lines below index the list directly.
  ASSERT_GE(record->events.size(), 2u);
  EXPECT_EQ(record->events[0], "initialise first");
  EXPECT_EQ(record->events[1], "initialise updater");
  ASSERT_TRUE(record->section.has_value());
  EXPECT_EQ(record->section->at("pubkey"), "");
}

TEST_F(ExitFixture, CtrlQEndsTheLoopCleansUpAndExitsWithZero) {
  TestHost host(options());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  host.sendKey(GDK_KEY_q, GDK_CONTROL_MASK);
  // Waits for the loop to end by the key alone, before waitForExit() collects the code and has the
  // host finish.
  ASSERT_TRUE(host.waitUntil([&] { return host.ended(); }, 5s));
  EXPECT_EQ(host.waitForExit(), 0);
  // Services shut down before the tables were emptied; afterwards all four resources are gone.
  EXPECT_EQ(record->events.at(2), "shutdown first released 0");
  // Entries 0 and 1 are the two initialisations, so 2 and 3 are the shutdowns, in registration
  // order.
  EXPECT_EQ(record->events.at(3), "shutdown updater released 0");
  EXPECT_EQ(*record->released, 4);
  // The App can still be asked after the exit, since TestHost keeps the host until its own
  // destructor.
  EXPECT_EQ(host.app().resources().size(), 0u);
}

TEST_F(ExitFixture, CtrlWClosesTheWindowAndTheLastWindowEndsTheApplication) {
  TestHost host(options());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  // Taken before the key is sent: afterwards the host no longer finds the window by its label, and
  // this handle is the way to ask whether it is alive.
  auto window = host.app().window("main");
  host.sendKey(GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_EQ(host.waitForExit(), 0);
  EXPECT_FALSE(window->alive());
  EXPECT_EQ(host.app().window("main"), nullptr);
}

TEST_F(ExitFixture, AnExitRequestFromAWorkerCarriesItsCode) {
  TestHost host(options());
  ASSERT_TRUE(host.started()) << host.error();
  // The request comes from another thread while this one turns the loop in waitForExit(). Code 3
  // differs from the ordinary 0, so it must have come from the request.
  ASSERT_TRUE(host.app().spawn([&app = host.app()] { app.requestExit(3); }));
  EXPECT_EQ(host.waitForExit(), 3);
  EXPECT_EQ(*record->released, 4);
  EXPECT_FALSE(host.restartRequested());
  // The loop is gone: posting fails, and a late exit request only finds the clean-up done.
  EXPECT_FALSE(host.app().postToMain([] {}));
  EXPECT_FALSE(host.app().spawn([] {}));
  host.app().requestExit(5);
  // Still 3, not 5: the first code was stored when the host finished.
  EXPECT_EQ(host.waitForExit(), 3);
}

TEST_F(ExitFixture, ARestartCleansUpThenRelaunchesAndEndsWithZero) {
  auto opts = options();
  // Starts at -1 to tell a callback that never ran from one that ran with nothing released. It is
  // declared before the host because the callback refers to it.
  int releasedAtRestart = -1;
  opts.restart = [&](host::App&) { releasedAtRestart = *record->released; };
  TestHost host(std::move(opts));
  ASSERT_TRUE(host.started()) << host.error();
  host.app().requestRestart();
  EXPECT_EQ(host.waitForExit(), 0);
  EXPECT_TRUE(host.restartRequested());
  // All four were gone by the time the callback ran, so the clean-up came before the relaunch.
  EXPECT_EQ(releasedAtRestart, 4);
}

TEST_F(ExitFixture, ScriptsPostedFromAnotherThreadRunOnTheMainLoop) {
  TestHost host(options());
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  auto webview = host.app().webview("main");
  std::thread poster([webview] { webview->evaluateScript("document.title = 'posted';"); });
  // Once joined, the script has been handed over; the waits below turn the loop for it.
  poster.join();
  // evaluateScript() is not asked for a result here, so the title is polled until the change
  // shows. A failed evaluation counts as not yet.
  EXPECT_TRUE(host.waitUntil([&] {
    auto title = host.evaluate("return document.title;");
    return title.ok() && *title == "posted";
  }, 5s));
  EXPECT_EQ(host.app().executablePath().empty(), false);
  EXPECT_FALSE(host.app().arguments().empty());
}

}  // namespace
}  // namespace pelmo::testing
