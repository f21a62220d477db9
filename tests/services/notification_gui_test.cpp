// Notifications received by a real notification server on the session bus: python3-dbusmock's
// notification template, whose calls are read back through its mock interface.

#include <signal.h>

#include <map>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <pelmo/support/log.h>
#include <pelmo/testing/session_bus.h>

#include "gui_support.h"

namespace pelmo::services_test {
namespace {

// These tests post notifications from page script and check what reaches a mock server on the
// session bus. A script calls into the host, the host sends a D-Bus Notify call, the mock logs it,
// and the log is read back and unpacked into plain records. One server process and one host serve
// the whole suite, so the log keeps growing from test to test. A test therefore notes the log's
// length first, waits for the growth it expects and looks at the entries past that mark.
struct Posted {
  std::string appName, icon, summary, body;
  std::map<std::string, std::string> hints;  // string hints only
};

// Owns a bus connection and the mock's child process. Construction returns before the child has
// claimed its bus name, so callers check failure() and then poll ready() before relying on
// posted().
class NotificationServer {
 public:
  NotificationServer() {
    GError* error = nullptr;
    // Yields a reference to the shared session connection, which the destructor gives back.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) {
      failure_ = error->message;
      g_clear_error(&error);
      return;
    }
    // The program is an absolute path because the spawn flags below ask for no PATH lookup. The
    // closing nullptr ends the list.
    const char* argv[] = {"/usr/bin/python3", "-m", "dbusmock", "--session", "--template", "notification_daemon", nullptr};
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the process as our own child, which the waitpid in the
    // destructor depends on. The const_cast only satisfies the char** signature.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, &pid_, &error)) {
      failure_ = error->message;
      g_clear_error(&error);
      return;
    }
  }
  // The guard matters because kill with pid 0 would signal the test's whole process group. Waiting
  // after SIGTERM collects the child, so no zombie is left and the server is gone before the
  // destructor returns.
  ~NotificationServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  const std::string& failure() const { return failure_; }

  // Whether the server owns its name on the bus.
  bool ready() const { return bus_ != nullptr && pelmo::testing::nameHasOwner(bus_, "org.freedesktop.Notifications"); }

  // Returns the Notify calls logged since the server started, in log order. A call that fails or
  // exceeds 2000 ms gives an empty vector, the same as an empty log, so a single empty result
  // proves little; waitForPosted polls for that reason.
  std::vector<Posted> posted() const {
    std::vector<Posted> all;
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                  "org.freedesktop.DBus.Mock", "GetCalls", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply == nullptr) return all;
    // The reply is a tuple with the call list as its one member.
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      const gchar* method = nullptr;
      GVariant* args = nullptr;
      guint64 time = 0;
      // "&s" borrows the method name from call, while "@av" hands over a new reference. So args is
      // released below, method is not, and call has to stay alive while method is in use.
      g_variant_get(call, "(t&s@av)", &time, &method, &args);
      // Other methods land in the same log. Notify has eight arguments, and checking the count
      // first keeps the fixed indices below in range.
      if (g_strcmp0(method, "Notify") == 0 && g_variant_n_children(args) == 8) {
        // Arguments sit in an array of variants, so a child is a box that must be opened once more
        // to reach the string. The text is copied before the references that keep it alive are
        // dropped.
        auto text = [&](gsize index) {
          GVariant* boxed = g_variant_get_child_value(args, index);
          GVariant* value = g_variant_get_variant(boxed);
          std::string copy = g_variant_get_string(value, nullptr);
          g_variant_unref(value);
          g_variant_unref(boxed);
          return copy;
        };
        // Indices 1 and 5, the replaced id and the actions, are skipped; the hints at index 6 are
        // a dictionary and are read separately.
        Posted notice{text(0), text(2), text(3), text(4), {}};
        GVariant* boxed = g_variant_get_child_value(args, 6);
        GVariant* hints = g_variant_get_variant(boxed);
        GVariantIter iter;
        g_variant_iter_init(&iter, hints);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed from hints, but value is a fresh reference on each turn and is
        // released at the end of the loop body.
        while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
          // The type is tested first because hints may also carry numbers or bytes, which
          // g_variant_get_string does not accept.
          if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) notice.hints[key] = g_variant_get_string(value, nullptr);
          g_variant_unref(value);
        }
        g_variant_unref(hints);
        g_variant_unref(boxed);
        all.push_back(std::move(notice));
      }
      g_variant_unref(args);
      g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
    return all;
  }

 private:
  GDBusConnection* bus_ = nullptr;
  // Stays 0 when nothing was spawned, which tells the destructor to skip the child.
  GPid pid_ = 0;
  std::string failure_;
};

class Notifications : public ::testing::Test {
 protected:
  // The server object is made before the host and deleted after it, so it outlasts the program
  // that talks to it.
  static void SetUpTestSuite() {
    server_ = new NotificationServer();
    services_ = new ServicesHost();
  }
  static void TearDownTestSuite() {
    delete services_;
    delete server_;
  }
  void SetUp() override {
    // Checked before the wait below, so a server that could not be launched is reported at once
    // with its own message. A fatal failure in SetUp keeps the test body from running.
    ASSERT_TRUE(server_->failure().empty()) << server_->failure();
    ASSERT_TRUE(host().waitUntil([] { return server_->ready(); })) << "the notification server did not start";
    ASSERT_TRUE(host().started()) << host().error();
    // Read before navigating, so that the load waited for is this one and not an earlier one. The
    // fresh local page also undoes whatever page the previous test ended on.
    const int loads = host().loadsFinished();
    host().navigate("pelmo-app://localhost/");
    ASSERT_TRUE(host().waitForLoad(loads + 1));
  }
  TestHost& host() { return services_->host(); }
  // On a script error this records a failure and returns a null Json. Callers that expect nullptr
  // still fail in that case, through the EXPECT here.
  Json run(const std::string& body) {
    auto value = host().evaluate(body);
    EXPECT_TRUE(value.ok()) << value.error();
    return value.ok() ? *value : Json();
  }
  // Waits for the server to have received `count` notifications in all.
  std::vector<Posted> waitForPosted(std::size_t count) {
    std::vector<Posted> posted;
    host().waitUntil([&] {
      posted = server_->posted();
      return posted.size() >= count;
    });
    return posted;
  }

  static NotificationServer* server_;
  static ServicesHost* services_;
};

NotificationServer* Notifications::server_ = nullptr;
ServicesHost* Notifications::services_ = nullptr;

TEST_F(Notifications, NotifyPostsUnderTheApplicationsIdentity) {
  // Entries from earlier tests remain in the log. With three already there, this test's two would
  // be posted[3] and posted[4].
  const std::size_t before = server_->posted().size();
  EXPECT_EQ(run(R"(return await window.__PELMO__.invoke('plugin:notification|notify', { options:
                   { title: 'Venta 42', body: 'Total < 100 & pagado', sound: 'NSUserNotificationDefaultSoundName',
                     icon: '/etc/passwd' } });)"),
            nullptr);
  // Without a title the notification falls back to the product name, as the checks on plain show.
  EXPECT_EQ(run("return await window.__PELMO__.invoke('plugin:notification|notify', { options: {} });"), nullptr);
  auto posted = waitForPosted(before + 2);
  ASSERT_EQ(posted.size(), before + 2);
  const Posted& first = posted[before];
  EXPECT_EQ(first.appName, "Pelmo");
  EXPECT_EQ(first.summary, "Venta 42");
  EXPECT_EQ(first.body, "Total &lt; 100 &amp; pagado") << "the server reads markup";
  EXPECT_EQ(first.icon, "com.pelmo.app");
  // A missing hint makes at() throw, which fails the test instead of comparing against a default.
  EXPECT_EQ(first.hints.at("desktop-entry"), "com.pelmo.app");
  EXPECT_EQ(first.hints.at("sound-name"), "message-new-instant");
  const Posted& plain = posted[before + 1];
  EXPECT_EQ(plain.summary, "Pelmo");
  EXPECT_EQ(plain.body, "");
  EXPECT_EQ(plain.hints.count("sound-name"), 0u);
}

TEST_F(Notifications, AWronglyTypedMemberIsRejectedAndNothingIsPosted) {
  const std::size_t before = server_->posted().size();
  // The catch turns the rejection into the returned value. If the call were accepted, the script
  // would return undefined and the comparison would fail.
  EXPECT_EQ(run(R"(try { await window.__PELMO__.invoke('plugin:notification|notify', { options: { silent: 'yes' } }); }
                   catch (e) { return e; })"),
            "invalid args `options` for command `notify`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(run(R"(try { await window.__PELMO__.invoke('plugin:notification|show', {}); } catch (e) { return e; })"),
            "Command show not found");
  // A later notification is the next one the server sees.
  run("await window.__PELMO__.invoke('plugin:notification|notify', { options: { title: 'después' } });");
  auto posted = waitForPosted(before + 1);
  // Exactly one new entry shows that the two rejected calls posted nothing, without having to wait
  // for an absence.
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted.back().summary, "después");
}

TEST_F(Notifications, TheShimOnALocalPage) {
  const std::size_t before = server_->posted().size();
  EXPECT_EQ(run("return window.initialPermission;"), "default");
  // The permission starts as "default" and becomes "granted" some time later, so it is polled
  // rather than read once.
  ASSERT_TRUE(host().waitUntil([&] { return run("return window.Notification.permission;") == "granted"; }));
  // Gathers the shim's side effects in one object: the constructor writes the title into the
  // caller's options and freezes them, the new object has no keys of its own, and assigning the
  // permission throws.
  const Json shim = run(R"(
    const options = { body: 'Caja abierta' };
    const made = new window.Notification('Pelmo caja', options);
    let thrown = null;
    try { window.Notification.permission = 'denied'; } catch (e) { thrown = e.message; }
    return { title: options.title, frozen: Object.isFrozen(options), own: Object.keys(made).length, thrown,
             enumerable: Object.keys(window.Notification).includes('permission'),
             requested: await window.Notification.requestPermission(), permission: window.Notification.permission };)");
  EXPECT_EQ(unordered(shim), unordered(R"({"title": "Pelmo caja", "frozen": true, "own": 0, "thrown": "Readonly property",
                                          "enumerable": true, "requested": "granted", "permission": "granted"})"));
  auto posted = waitForPosted(before + 1);
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted.back().summary, "Pelmo caja");
  EXPECT_EQ(posted.back().body, "Caja abierta");
}

TEST_F(Notifications, TheShimOnTheRemotePagePostsNothing) {
  std::vector<std::string> refused;
  log::setSink([&refused](log::Level, std::string_view message) {
    if (message.starts_with("bridge call refused: ")) refused.emplace_back(message);
  });
  const int loads = host().loadsFinished();
  host().navigate(services_->remoteUrl("/remote.html"));
  ASSERT_TRUE(host().waitForLoad(loads + 1));
  host().pump(std::chrono::milliseconds(300));
  // The shim asks for the permission only when the page looks at it: a load refuses nothing.
  EXPECT_TRUE(refused.empty()) << refused.front();
  log::removeSink();
  const std::size_t before = server_->posted().size();
  const Json shim = run(R"(
    const options = { body: 'x' };
    new window.Notification('remoto', options);
    let requested;
    try { requested = await window.Notification.requestPermission(); } catch (e) { requested = e; }
    // Every call of this page has been answered once this one is.
    try { await window.__PELMO__.invoke('plugin:notification|is_permission_granted'); } catch (e) {}
    return { frozen: Object.isFrozen(options), title: options.title, requested,
             permission: window.Notification.permission };)");
  EXPECT_EQ(unordered(shim), unordered(R"({"frozen": true, "title": "remoto",
                                          "requested": "Command plugin:notification|request_permission not allowed by ACL",
                                          "permission": "default"})"));
  // A notification from the local page arrives; the remote one never did.
  const int again = host().loadsFinished();
  host().navigate("pelmo-app://localhost/");
  ASSERT_TRUE(host().waitForLoad(again + 1));
  run("await window.__PELMO__.invoke('plugin:notification|notify', { options: { title: 'local' } });");
  auto posted = waitForPosted(before + 1);
  ASSERT_EQ(posted.size(), before + 1);
  EXPECT_EQ(posted.back().summary, "local");
}

}  // namespace
}  // namespace pelmo::services_test
