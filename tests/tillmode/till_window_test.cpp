// Till mode under a real window manager: an X server, openbox and a session bus of this test
// process's own (so nothing of it reaches the other GUI tests), python3-dbusmock's session
// manager and screen-saver services on that bus, and the real host in till mode.
//
// GtkApplication looks for the session manager once per process, so the fallback without one
// runs in a second process: PELMO_TILL_TEST_SESSION=none leaves the session manager out.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <pelmo/support/log.h>
#include <pelmo/testhttp/server.h>
#include <pelmo/testing/poll.h>
#include <pelmo/testing/session_bus.h>
#include <pelmo/testing/test_host.h>

// After the program's headers: its macros (Relative, ...) would rename their names.
#include <X11/extensions/XTest.h>

namespace pelmo::testing {
namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;
constexpr const char* kExitKeys = "<Control><Alt>End";
// Where the mock session manager keeps the client it registered for an application.
constexpr const char* kProgramClient = "/org/gnome/SessionManager/com_pelmo_app";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";

bool withSessionManager() {
  const char* session = std::getenv("PELMO_TILL_TEST_SESSION");
  return session == nullptr || std::string_view(session) != "none";
}

// Starts a program with its standard output on a pipe; the pid and the first line it writes.
// Its standard error goes to `errors` when given (else nowhere), for the failure message.
struct Started {
  GPid pid = 0;
  std::string firstLine;
};

bool start(const std::vector<std::string>& argv, Started& started, bool readLine, const char* errors = nullptr) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  const int errorFd = open(errors != nullptr ? errors : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  gint out = -1;
  GError* error = nullptr;
  const bool spawned = g_spawn_async_with_pipes_and_fds(
      nullptr, args.data(), nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                               (readLine ? 0 : G_SPAWN_STDOUT_TO_DEV_NULL)),
      nullptr, nullptr, -1, -1, errorFd, nullptr, nullptr, 0, &started.pid, nullptr, readLine ? &out : nullptr,
      nullptr, &error);
  if (errorFd >= 0) close(errorFd);
  if (!spawned) {
    ADD_FAILURE() << argv[0] << ": " << (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  if (!readLine) return true;
  // The program writes its line as soon as it is ready (a blocking read, bounded by ctest's
  // timeout should it never come).
  char c = 0;
  while (read(out, &c, 1) == 1 && c != '\n') started.firstLine += c;
  close(out);
  return !started.firstLine.empty();
}

// Whether the process has ended (and is reaped), with its wait status.
bool ended(GPid pid, int& status) { return waitpid(pid, &status, WNOHANG) == pid; }

std::string fileText(const std::string& path) {
  gchar* text = nullptr;
  if (!g_file_get_contents(path.c_str(), &text, nullptr, nullptr)) return "";
  std::string copy(text);
  g_free(text);
  return copy;
}

void stop(GPid pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

bool hasWindowManager(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return false;
  Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                                  &after, &data) == Success &&
               count == 1;
  if (data != nullptr) XFree(data);
  XCloseDisplay(x);
  return found;
}

// The private desktop of this process.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    Started bus;
    ASSERT_TRUE(start({"dbus-daemon", "--session", "--nofork", "--print-address"}, bus, true));
    pids_.push_back(bus.pid);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.firstLine.c_str(), 1);

    Started xvfb;
    ASSERT_TRUE(start({"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                       std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24"},
                      xvfb, true));
    pids_.push_back(xvfb.pid);
    display_ = ":" + xvfb.firstLine;
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");

    // The window manager, started again after a pause should it end before it takes the screen
    // (a loaded machine's X server can refuse its first connections). Openbox writes its
    // messages to $XDG_CACHE_HOME/openbox/openbox.log rather than to standard error, so it is
    // given a cache folder of this test's own, whose log the failure message then shows.
    const std::filesystem::path scratch = std::filesystem::temp_directory_path();
    const std::string tag = std::to_string(getpid());
    const std::string openboxErrors = (scratch / ("pelmo-till-openbox-" + tag + ".log")).string();
    const std::filesystem::path openboxCache = scratch / ("pelmo-till-openbox-cache-" + tag);
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    const std::optional<std::string> savedCacheHome = cacheHome ? std::optional<std::string>(cacheHome) : std::nullopt;
    setenv("XDG_CACHE_HOME", openboxCache.c_str(), 1);
    bool managed = false;
    int status = 0;
    for (int attempt = 0; attempt < 5 && !managed; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
      Started openbox;
      ASSERT_TRUE(start({"openbox", "--sm-disable"}, openbox, false, openboxErrors.c_str()));
      bool gone = false;
      managed = pollUntil([&] { return hasWindowManager(display_) || (gone = ended(openbox.pid, status)); },
                          std::chrono::seconds(20)) &&
                !gone;
      if (!gone) pids_.push_back(openbox.pid);
      if (!managed && !gone) break;
    }
    if (savedCacheHome) {
      setenv("XDG_CACHE_HOME", savedCacheHome->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    const std::string errors = fileText(openboxErrors) + fileText((openboxCache / "openbox/openbox.log").string());
    std::filesystem::remove(openboxErrors);
    std::filesystem::remove_all(openboxCache);
    ASSERT_TRUE(managed) << "openbox did not take the screen (wait status " << status << "): " << errors;

    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus.firstLine.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(connection, nullptr);
    bus_ = connection;
    // python3-dbusmock's services, each given its methods once it is on the bus.
    struct Method {
      const char* name;
      const char* in;
      const char* out;
      const char* code;
    };
    struct Mock {
      const char* name;  // also its object path with "/" and its interface
      std::vector<Method> methods;
    };
    std::vector<Mock> mocks{{"org.freedesktop.ScreenSaver", {{"Inhibit", "ss", "u", "ret = 7"}, {"UnInhibit", "u", "", ""}}}};
    if (withSessionManager()) {
      mocks.push_back({"org.gnome.SessionManager",
                       {{"Inhibit", "susu", "u", "ret = 42"}, {"Uninhibit", "u", "", ""},
                        {"IsInhibited", "u", "b", "ret = False"},
                        {"RegisterClient", "ss", "o",
                         "ret = '/org/gnome/SessionManager/' + args[0].replace('.', '_').replace('-', '_')"}}});
    }
    for (const auto& mock : mocks) {
      std::string path = "/" + std::string(mock.name);
      std::replace(path.begin(), path.end(), '.', '/');
      Started started;
      ASSERT_TRUE(start({"/usr/bin/python3", "-m", "dbusmock", "--session", mock.name, path, mock.name}, started, false));
      pids_.push_back(started.pid);
      ASSERT_TRUE(pollUntil([&] { return nameHasOwner(bus_, mock.name); }, std::chrono::seconds(20)))
          << mock.name << " did not appear";
      GVariantBuilder methods;
      g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
      for (const auto& method : mock.methods) {
        g_variant_builder_add(&methods, "(ssss)", method.name, method.in, method.out, method.code);
      }
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(bus_, mock.name, path.c_str(), "org.freedesktop.DBus.Mock",
                                                    "AddMethods", g_variant_new("(sa(ssss))", mock.name, &methods),
                                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      ASSERT_NE(reply, nullptr) << mock.name << ": " << (error != nullptr ? error->message : "");
      g_variant_unref(reply);
    }
    if (withSessionManager()) {
      // The program's client, whose signals end the session for it.
      GVariantBuilder methods;
      g_variant_builder_init(&methods, G_VARIANT_TYPE("a(ssss)"));
      g_variant_builder_add(&methods, "(ssss)", "EndSessionResponse", "bs", "", "");
      GError* error = nullptr;
      GVariant* reply = g_dbus_connection_call_sync(
          bus_, "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.freedesktop.DBus.Mock", "AddObject",
          g_variant_new("(ss@a{sv}a(ssss))", kProgramClient, kClientInterface,
                        g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), &methods),
          nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
      ASSERT_NE(reply, nullptr) << (error != nullptr ? error->message : "");
      g_variant_unref(reply);
    }
  }

  void TearDown() override {
    if (bus_ != nullptr) g_object_unref(bus_);
    std::reverse(pids_.begin(), pids_.end());
    for (GPid pid : pids_) stop(pid);
  }

  static GDBusConnection* bus() { return bus_; }

 private:
  std::vector<GPid> pids_;
  std::string display_;
  static inline GDBusConnection* bus_ = nullptr;
};
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new Desktop);

// How often a mock service's method was called (dbusmock records every call).
int callsOf(const char* service, const char* path, const char* method) {
  GVariant* reply = g_dbus_connection_call_sync(Desktop::bus(), service, path, "org.freedesktop.DBus.Mock",
                                                "GetMethodCalls", g_variant_new("(s)", method), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply == nullptr) return -1;
  GVariant* calls = g_variant_get_child_value(reply, 0);
  int count = static_cast<int>(g_variant_n_children(calls));
  g_variant_unref(calls);
  g_variant_unref(reply);
  return count;
}

// The records of the program's log, kept while the test runs.
class Records {
 public:
  Records() {
    log::setSink([this](log::Level, std::string_view message) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(message);
    });
  }
  ~Records() { log::removeSink(); }
  bool has(const std::string& line) {
    std::lock_guard lock(mutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  bool hasPrefix(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) { return line.starts_with(prefix); });
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

int xScreenSaverTimeout() {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  XGetScreenSaver(x, &timeout, &interval, &blanking, &exposures);
  return timeout;
}

// What a pager or the window manager's keys ask of the window manager for a window.
void askWindowManager(Display* x, Window window, const char* message, long first, long second = 0) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, message, False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = first;
  event.xclient.data.l[1] = second;
  event.xclient.data.l[2] = 0;
  event.xclient.data.l[3] = 2;
  XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(x);
}

// What the window manager sends when the close button or Alt+F4 is used: a close request
// for the window, which it passes on as WM_DELETE_WINDOW (the source 2: a pager or tool, as
// wmctrl -c says).
void requestCloseThroughTheWindowManager(GtkWindow* window) {
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  askWindowManager(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), "_NET_CLOSE_WINDOW", CurrentTime, 2);
}

// A page of the web application with a link to a download.
void serveDownloadPage(testhttp::Server& server) {
  server.route("/", testhttp::Response::text(200, "<!DOCTYPE html><title>caja</title><a id='file' download='x.csv' "
                                                  "href='/archivo.csv'>archivo</a>", "text/html"));
  server.route("/archivo.csv", testhttp::Response::text(200, "a,b\n", "text/csv"));
}

TEST(TillMode, TheWindowCoversTheScreenKeepsRunningAndHoldsTheScreenSaverOff) {
  Records records;
  testhttp::Server server;
  serveDownloadPage(server);
  TestHostOptions options;
  options.config.settings.till = config::TillSettings{true, kExitKeys};
  options.config.settings.development.inspector = true;
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  GtkWindow* window = host.window();
  EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(host.webView())))
      << "no inspector in till mode";

  // Full screen, without decorations, over the whole screen.
  ASSERT_TRUE(host.waitUntil([&] {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdkWindow == nullptr || (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_FULLSCREEN) == 0) return false;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdkWindow, &frame);
    return frame.x == 0 && frame.y == 0 && frame.width == kScreenWidth && frame.height == kScreenHeight;
  }, 10s));
  EXPECT_FALSE(gtk_window_get_decorated(window));
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
  EXPECT_EQ(gdk_window_get_width(gdkWindow), kScreenWidth);
  EXPECT_EQ(gdk_window_get_height(gdkWindow), kScreenHeight);

  // Idle blanking held off: through the session manager, else the screen-saver service and the
  // X server's own screen saver.
  if (withSessionManager()) {
    EXPECT_TRUE(host.waitUntil([] { return callsOf("org.gnome.SessionManager", "/org/gnome/SessionManager", "Inhibit") == 1; }, 5s));
    EXPECT_EQ(callsOf("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "Inhibit"), 0);
  } else {
    EXPECT_TRUE(host.waitUntil([] { return callsOf("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "Inhibit") == 1; }, 5s));
    EXPECT_EQ(xScreenSaverTimeout(), 0);
  }

  // The closing keys, F11 and the window manager's close request change nothing.
  host.sendKey(GDK_KEY_q, GDK_CONTROL_MASK);
  EXPECT_TRUE(host.waitUntil([&] { return records.has("till mode: Ctrl+Q ignored"); }, 5s));
  host.sendKey(GDK_KEY_w, GDK_CONTROL_MASK);
  EXPECT_TRUE(host.waitUntil([&] { return records.has("till mode: Ctrl+W ignored"); }, 5s));
  host.sendKey(GDK_KEY_F11, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(host.waitUntil([&] { return records.has("till mode: F11 ignored"); }, 5s));
  requestCloseThroughTheWindowManager(window);
  EXPECT_TRUE(host.waitUntil([&] { return records.has("till mode: the window manager's close request ignored"); }, 10s));
  EXPECT_FALSE(host.ended());
  EXPECT_EQ(host.window(), window);
  EXPECT_TRUE(gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window))) & GDK_WINDOW_STATE_FULLSCREEN);

  // F5 still reloads; a download is refused without a dialog.
  host.navigate(server.baseUrl() + "/");
  ASSERT_TRUE(host.waitForLoad(2));
  host.sendKey(GDK_KEY_F5, static_cast<GdkModifierType>(0));
  EXPECT_TRUE(host.waitForLoad(3));
  ASSERT_TRUE(host.evaluate("document.getElementById('file').click();").ok());
  EXPECT_TRUE(host.waitUntil([&] { return records.hasPrefix("till mode: download refused: " + server.baseUrl()); }, 10s));
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    EXPECT_FALSE(GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) << "no save dialog";
  }
  g_list_free(toplevels);

  // The deployment's exit keys end it with status 0.
  host.sendKey(GDK_KEY_End, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK));
  EXPECT_EQ(host.waitForExit(10s), 0);
  EXPECT_TRUE(records.has("till mode: left through the exit keys"));
  if (!withSessionManager()) EXPECT_NE(xScreenSaverTimeout(), 0) << "the X screen saver is given back";
}


// The X window of this process's till window.
Window xWindowOf(GtkWindow* window) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))); }

Display* xDisplay() { return GDK_DISPLAY_XDISPLAY(gdk_display_get_default()); }

// A property of atoms (_NET_WM_STATE, ...) of a window, as the window manager keeps it; none
// for a window that is gone. The windows asked about are other programs' (the till program's,
// the window manager's list of clients, which names a window that has just ended until the
// window manager hears of its end): an error for a window destroyed a moment ago is no fault,
// and untrapped, GDK would end the test's process for it.
std::vector<Atom> atomsOf(Display* x, Window window, const char* property) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Atom> atoms;
  GdkDisplay* display = gdk_x11_lookup_xdisplay(x);
  if (display != nullptr) gdk_x11_display_error_trap_push(display);
  if (XGetWindowProperty(x, window, XInternAtom(x, property, False), 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success && data != nullptr && format == 32) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    atoms.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  if (display != nullptr && gdk_x11_display_error_trap_pop(display) != 0) atoms.clear();
  return atoms;
}

bool fullscreenOnTop(Display* x, Window window) {
  XSync(x, False);
  auto state = atomsOf(x, window, "_NET_WM_STATE");
  auto stacking = atomsOf(x, DefaultRootWindow(x), "_NET_CLIENT_LIST_STACKING");
  const bool fullscreen = std::find(state.begin(), state.end(), XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False)) != state.end();
  const bool hidden = std::find(state.begin(), state.end(), XInternAtom(x, "_NET_WM_STATE_HIDDEN", False)) != state.end();
  return fullscreen && !hidden && !stacking.empty() && stacking.back() == window;
}

TEST(TillMode, TheWindowTakesTheScreenBackAndComesBackWhenDestroyed) {
  Records records;
  testhttp::Server server;
  serveDownloadPage(server);
  TestHostOptions options;
  options.config.settings.till = config::TillSettings{true, kExitKeys};
  TestHost host(std::move(options));
  ASSERT_TRUE(host.started()) << host.error();
  ASSERT_TRUE(host.waitForLoad());
  Display* x = xDisplay();
  Window till = xWindowOf(host.window());
  ASSERT_TRUE(host.waitUntil([&] { return fullscreenOnTop(x, till); }, 10s));

  // Iconified (Alt+Space, Iconify), out of full screen, covered by another program's window: each
  // time the till's window is back, full screen, on top.
  struct Case {
    const char* what;
    std::function<void()> act;
  };
  Window other = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, kScreenWidth, kScreenHeight, 0, 0, 0xffffff);
  const Case cases[] = {
      {"iconified", [&] { XIconifyWindow(x, till, DefaultScreen(x)); XFlush(x); }},
      {"left full screen", [&] { askWindowManager(x, till, "_NET_WM_STATE", 0, XInternAtom(x, "_NET_WM_STATE_FULLSCREEN", False)); }},
      {"covered", [&] { XMapRaised(x, other); askWindowManager(x, other, "_NET_ACTIVE_WINDOW", 2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.act();
    host.pump(300ms);
    EXPECT_TRUE(host.waitUntil([&] { return fullscreenOnTop(x, till); }, 10s));
  }
  XDestroyWindow(x, other);
  EXPECT_TRUE(records.hasPrefix("till mode: the window was hidden"));

  // No context menu on the page.
  host.click(50, 50, "main", 3);
  host.pump(500ms);
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    EXPECT_FALSE(gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_POPUP &&
                 gtk_widget_get_mapped(GTK_WIDGET(item->data)))
        << "no context menu";
  }
  g_list_free(toplevels);

  // A refused download tells the cashier.
  host.navigate(server.baseUrl() + "/");
  ASSERT_TRUE(host.waitForLoad(2));
  ASSERT_TRUE(host.evaluate("document.getElementById('file').click();").ok());
  EXPECT_TRUE(host.waitUntil([&] { return host.noticeTexts().find("no guarda descargas") != std::string::npos; }, 10s))
      << host.noticeTexts();

  // Closed from outside (another program destroys the X window): logged, and opened again.
  Display* outside = XOpenDisplay(nullptr);
  ASSERT_NE(outside, nullptr);
  XDestroyWindow(outside, till);
  XCloseDisplay(outside);
  EXPECT_TRUE(host.waitUntil([&] { return records.has("till mode: the window \"main\" was destroyed; opening it again"); }, 10s));
  ASSERT_TRUE(host.waitUntil([&] { return host.window() != nullptr && gtk_widget_get_mapped(GTK_WIDGET(host.window())); }, 10s));
  EXPECT_FALSE(host.ended());
  EXPECT_TRUE(host.waitUntil([&] { return fullscreenOnTop(x, xWindowOf(host.window())); }, 10s));
  host.sendKey(GDK_KEY_End, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK));
  EXPECT_EQ(host.waitForExit(10s), 0);
}

// The till's program as a process of this desktop, ended from outside.
class TillProgram {
 public:
  TillProgram() {
    const char* argv[] = {PELMO_TILL_PROGRAM, nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid_, &error)) {
      ADD_FAILURE() << (error != nullptr ? error->message : "");
      g_clear_error(&error);
    }
  }
  ~TillProgram() {
    if (pid_ <= 0 || reaped_) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  GPid pid() const { return pid_; }

  // Its window, once the window manager shows it full screen.
  Window window(Display* x) {
    Window found = 0;
    pollUntil([&] {
      for (Atom client : atomsOf(x, DefaultRootWindow(x), "_NET_CLIENT_LIST")) {
        auto pids = atomsOf(x, client, "_NET_WM_PID");
        if (!pids.empty() && static_cast<GPid>(pids[0]) == pid_ && fullscreenOnTop(x, client)) found = client;
      }
      return found != 0;
    }, std::chrono::seconds(30));
    return found;
  }

  // The wait status once it has ended.
  std::optional<int> waitForEnd(std::chrono::seconds timeout) {
    int status = 0;
    if (!pollUntil([&] { return ended(pid_, status); }, timeout)) return std::nullopt;
    reaped_ = true;
    return status;
  }

 private:
  GPid pid_ = 0;
  bool reaped_ = false;
};

void pressExitKeys(Display* x, Window window) {
  XSetInputFocus(x, window, RevertToParent, CurrentTime);
  const KeyCode keys[] = {XKeysymToKeycode(x, XK_Control_L), XKeysymToKeycode(x, XK_Alt_L), XKeysymToKeycode(x, XK_End)};
  for (KeyCode key : keys) XTestFakeKeyEvent(x, key, True, CurrentTime);
  for (int i = 2; i >= 0; --i) XTestFakeKeyEvent(x, keys[i], False, CurrentTime);
  XFlush(x);
}

void emitToClient(const char* signal) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      Desktop::bus(), "org.gnome.SessionManager", kProgramClient, "org.freedesktop.DBus.Mock", "EmitSignal",
      g_variant_new("(sss@av)", kClientInterface, signal, "u", g_variant_new_parsed("[<uint32 0>]")), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << signal << ": " << (error != nullptr ? error->message : "");
  g_variant_unref(reply);
}

TEST(TillMode, EveryWayTheProgramEndsIsCleanAndGivesTheScreenBack) {
  Display* x = xDisplay();
  constexpr int kSavedTimeout = 600;
  struct Case {
    const char* how;
    std::function<void(TillProgram&, Window)> end;
    int signal;  // 0: exits with status 0
    bool needsSessionManager = false;
  };
  const Case cases[] = {
      {"exit keys", [&](TillProgram&, Window window) { pressExitKeys(x, window); }, 0},
      {"Ctrl+C", [](TillProgram& program, Window) { kill(program.pid(), SIGINT); }, SIGINT},
      {"SIGTERM", [](TillProgram& program, Window) { kill(program.pid(), SIGTERM); }, SIGTERM},
      {"SIGHUP", [](TillProgram& program, Window) { kill(program.pid(), SIGHUP); }, SIGHUP},
      {"the session's end", [](TillProgram&, Window) { emitToClient("QueryEndSession"); emitToClient("EndSession"); }, 0, true},
  };
  for (const Case& c : cases) {
    if (c.needsSessionManager && !withSessionManager()) continue;
    SCOPED_TRACE(c.how);
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(x, &timeout, &interval, &blanking, &exposures);
    XSetScreenSaver(x, kSavedTimeout, interval, blanking, exposures);
    XSync(x, False);
    const int uninhibited = withSessionManager() ? callsOf("org.gnome.SessionManager", "/org/gnome/SessionManager", "Uninhibit")
                                                 : callsOf("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "UnInhibit");
    TillProgram program;
    const Window window = program.window(x);
    ASSERT_NE(window, 0u) << "the till's window did not come";
    if (!withSessionManager()) {
      ASSERT_TRUE(pollUntil([&] { return xScreenSaverTimeout() == 0; }, 10s)) << "the X screen saver is held off";
    }
    c.end(program, window);
    const auto status = program.waitForEnd(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    if (c.signal == 0) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << "wait status " << *status;
    }
    // The inhibition given back, and the X server's screen saver as it was.
    if (withSessionManager()) {
      EXPECT_TRUE(pollUntil([&] { return callsOf("org.gnome.SessionManager", "/org/gnome/SessionManager", "Uninhibit") == uninhibited + 1; }, 5s));
    } else {
      EXPECT_TRUE(pollUntil([&] { return callsOf("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "UnInhibit") == uninhibited + 1; }, 5s));
      EXPECT_EQ(xScreenSaverTimeout(), kSavedTimeout);
    }
  }
}

// Gives a method of one of the mock services another body (dbusmock replaces a method added
// again under its name).
void replaceMethod(const char* service, const char* method, const char* in, const char* out, const char* code) {
  std::string path = "/" + std::string(service);
  std::replace(path.begin(), path.end(), '.', '/');
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(Desktop::bus(), service, path.c_str(), "org.freedesktop.DBus.Mock",
                                                "AddMethod", g_variant_new("(sssss)", service, method, in, out, code),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  ASSERT_NE(reply, nullptr) << method << ": " << (error != nullptr ? error->message : "");
  g_variant_unref(reply);
}

// A screen-saver service that answers the inhibition only after the program was told to end:
// the program still gives it back, with the cookie the late answer brings, before it ends.
TEST(TillMode, AnInhibitionAnsweredAfterTheEndIsStillGivenBack) {
  if (withSessionManager()) GTEST_SKIP() << "with a session manager the screen-saver service is not asked";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  replaceMethod("org.freedesktop.ScreenSaver", "Inhibit", "ss", "u", "import time; time.sleep(3); ret = 7");
  struct Restore {
    ~Restore() { replaceMethod("org.freedesktop.ScreenSaver", "Inhibit", "ss", "u", "ret = 7"); }
  } restore;
  const int uninhibited = callsOf("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "UnInhibit");
  {
    Display* x = xDisplay();
    TillProgram program;
    ASSERT_NE(program.window(x), 0u) << "the till's window did not come";
    ASSERT_TRUE(pollUntil([&] { return xScreenSaverTimeout() == 0; }, 10s)) << "the inhibitions were not taken";
    kill(program.pid(), SIGTERM);
    const auto status = program.waitForEnd(20s);
    ASSERT_TRUE(status.has_value()) << "the program did not end";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM) << "wait status " << *status;
  }
  EXPECT_TRUE(pollUntil([&] {
    return callsOf("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "UnInhibit") == uninhibited + 1;
  }, 20s)) << "the inhibition the service answered late was not given back";
}

}  // namespace
}  // namespace pelmo::testing
