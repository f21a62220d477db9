#include <pelmo/testing/test_host.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace pelmo::testing {
namespace {

// A tick that wakes a blocking main-context iteration, so waits see their deadline.
class WakeTick {
 public:
  WakeTick() : id_(g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr)) {}
  ~WakeTick() { g_source_remove(id_); }

 private:
  guint id_;
};

// Shared by a waiter and its WebKit callback, each with its own reference, so a callback that
// arrives after the waiter timed out still writes to live memory. For a snapshot, json carries
// just the error.
struct AsyncOutcome {
  bool done = false;
  Result<Json> json = fail("not finished");
  cairo_surface_t* surface = nullptr;
};

void onScriptFinished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<std::shared_ptr<AsyncOutcome>*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value == nullptr) {
    (*outcome)->json = fail(error != nullptr ? error->message : "script failed");
    g_clear_error(&error);
  } else {
    if (jsc_value_is_undefined(value)) {
      (*outcome)->json = Json(nullptr);
    } else {
      // Text that does not parse becomes a discarded Json value, not an exception, which must not
      // cross the C callback.
      gchar* text = jsc_value_to_json(value, 0);
      (*outcome)->json = text != nullptr ? Json::parse(text, nullptr, false) : Json(nullptr);
      g_free(text);
    }
    g_object_unref(value);
  }
  (*outcome)->done = true;
  // Frees the heap-allocated shared_ptr that was passed as user data; the waiter's own reference
  // keeps the result.
  delete outcome;
}

void onSnapshotFinished(GObject* source, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<std::shared_ptr<AsyncOutcome>*>(data);
  GError* error = nullptr;
  (*outcome)->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if ((*outcome)->surface == nullptr) {
    (*outcome)->json = fail(error != nullptr ? error->message : "snapshot failed");
    g_clear_error(&error);
  }
  (*outcome)->done = true;
  delete outcome;
}

}  // namespace

// The signal handler holds a raw pointer to its record, so records live behind unique_ptr and stay
// put when loads_ grows.
struct TestHost::LoadRecord {
  std::string label;
  int finished = 0;
  std::vector<std::string> uris;
};

namespace {

pid_t parentOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // The number follows the five characters of "PPid:"; strtol skips the tab between them. A
    // process that has gone has no such line and gives 0, which ends the walk in
    // startedByThisProcess().
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::strtol(line.c_str() + 5, nullptr, 10));
  }
  return 0;
}

// Climbs at most 16 parents and stops at process 1 or 0. The parent is taken before the
// comparison, so this process does not count as its own descendant.
bool startedByThisProcess(pid_t pid) {
  for (int depth = 0; pid > 1 && depth < 16; ++depth) {
    pid = parentOf(pid);
    if (pid == getpid()) return true;
  }
  return false;
}

}  // namespace

// The prefix is compared with the kernel's short command name, so it can match at most 15
// characters. Helpers started through intermediate processes are found too, while those of other
// test programs running at the same time are left out.
std::vector<int> descendantProcesses(std::string_view namePrefix) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (command.starts_with(namePrefix) && startedByThisProcess(pid)) found.push_back(pid);
  }
  return found;
}

// Returns how many signals were accepted. It does not wait for the processes to die, so callers
// wait for the effect.
int killWebProcesses() {
  int killed = 0;
  // "WebKitWebProcess", cut to the 15 characters the kernel keeps.
  for (int pid : descendantProcesses("WebKitWebProces")) killed += ::kill(pid, SIGKILL) == 0;
  return killed;
}

// The process id separates test programs running side by side, the counter separates hosts within
// one: process 1234 gets "...p1234n1", then "...p1234n2".
std::string uniqueTestIdentifier() {
  static std::atomic<int> counter{0};
  return "com.pelmo.app.test.p" + std::to_string(getpid()) + "n" + std::to_string(++counter);
}

TestHost::TestHost(TestHostOptions options) {
  assets_ = options.assets ? options.assets : TestAssets::withStartPage("http://localhost:9/");
  host::HostBuilder builder;
  if (options.configure) options.configure(builder);

  host::StartupContext context;
  context.config = std::move(options.config);
  if (options.policy) {
    context.policy = std::move(options.policy);
  } else if (auto policy = config::buildAccessPolicy()) {
    context.policy = std::make_shared<const config::AccessPolicy>(std::move(*policy));
  }
  context.assets = options.table != nullptr ? options.table : &assets_->table();

  host::gtk::RunOptions run;
  run.exitProcess = false;
  run.identifier = uniqueTestIdentifier();
  run.ephemeralData = options.websiteDataFolder.empty();
  run.websiteDataFolder = options.websiteDataFolder;
  run.bridge = std::move(options.bridge);
  run.target = options.target;
  run.recovery = options.recovery;
  run.printing = options.printing;
  // The test's executable has no roll cutter beside it: the build's.
  run.rollCutter = options.rollCutter.empty() ? PELMO_ROLL_CUTTER : options.rollCutter;
  auto userReady = std::move(options.ready);
  auto userRestart = std::move(options.restart);
  run.ready = [this, userReady](host::App& app) {
    trackLoads("main");
    if (userReady) userReady(app);
  };
  run.restart = [this, userRestart](host::App& app) {
    restartRequested_ = true;
    if (userRestart) userRestart(app);
  };

  auto built = host::gtk::GtkHost::build(std::move(builder), std::move(context), std::move(run));
  if (!built) {
    error_ = built.error();
    return;
  }
  host_ = std::move(*built);
  if (auto running = host_->start(); !running) {
    error_ = running.error();
    return;
  }
  started_ = !host_->ended();
  if (!started_) error_ = "the host ended during start-up";
}

// Ends a host the test left running, then destroys it and turns the loop briefly for work still
// queued. This happens in the body, while the load records and assets that the host may still use
// exist.
TestHost::~TestHost() {
  if (host_) {
    if (!host_->ended()) app().requestExit(0);
    waitForExit(10s);
    host_.reset();
    pump(50ms);
  }
}

host::App& TestHost::app() { return host_->app(); }
GtkWindow* TestHost::window(std::string_view label) { return host_ ? host_->nativeWindow(label) : nullptr; }
WebKitWebView* TestHost::webView(std::string_view label) { return host_ ? host_->nativeWebView(label) : nullptr; }

// The condition is checked before the clock and once more at the deadline, so one that already
// holds succeeds even with a zero timeout. It may itself wait, as evaluate() does, and then the
// total can exceed the timeout.
bool TestHost::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  WakeTick tick;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    g_main_context_iteration(nullptr, TRUE);
  }
  return true;
}

void TestHost::pump(std::chrono::milliseconds duration) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  // The extra second lets the condition, not the timeout, end the wait.
  waitUntil([&] { return std::chrono::steady_clock::now() >= deadline; }, duration + 1s);
}

// Loads that finished before this call are not counted. Lookups take the first record with the
// label, so track each label once.
void TestHost::trackLoads(std::string_view label) {
  WebKitWebView* view = webView(label);
  if (view == nullptr) return;
  auto record = std::make_unique<LoadRecord>();
  record->label = std::string(label);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* source, WebKitLoadEvent event, gpointer data) {
                     // WebKit also reports a failed load as finished, so the count says that a
                     // load ended, not that it succeeded.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     auto* loads = static_cast<LoadRecord*>(data);
                     ++loads->finished;
                     const char* uri = webkit_web_view_get_uri(source);
                     loads->uris.emplace_back(uri != nullptr ? uri : "");
                   }),
                   record.get());
  loads_.push_back(std::move(record));
}

int TestHost::loadsFinished(std::string_view label) const {
  for (const auto& record : loads_) {
    if (record->label == label) return record->finished;
  }
  return 0;
}

std::vector<std::string> TestHost::finishedUris(std::string_view label) const {
  for (const auto& record : loads_) {
    if (record->label == label) return record->uris;
  }
  return {};
}

// The count is a total since tracking began, not a number of further loads: after two loads, wait
// for 3 to catch the next one. An untracked label stays at 0.
bool TestHost::waitForLoad(int count, std::chrono::milliseconds timeout, std::string_view label) {
  return waitUntil([&] { return loadsFinished(label) >= count; }, timeout);
}

std::string TestHost::uri(std::string_view label) {
  WebKitWebView* view = webView(label);
  const char* current = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
  return current != nullptr ? current : "";
}

// Only starts the load. Read loadsFinished() before calling this if the next load is to be waited
// for.
void TestHost::navigate(const std::string& url, std::string_view label) {
  if (WebKitWebView* view = webView(label)) webkit_web_view_load_uri(view, url.c_str());
}

// The text is a function body, so a value needs "return": "return 1 + 2;" gives 3, while "1 + 2;"
// gives null. A script that throws gives a failure with WebKit's message.
Result<Json> TestHost::evaluate(const std::string& body, std::chrono::milliseconds timeout, std::string_view label) {
  WebKitWebView* view = webView(label);
  if (view == nullptr) return fail("no web view " + std::string(label));
  auto outcome = std::make_shared<AsyncOutcome>();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, onScriptFinished,
                                                 new std::shared_ptr<AsyncOutcome>(outcome));
  if (!waitUntil([&] { return outcome->done; }, timeout)) return fail("timed out evaluating script");
  return outcome->json;
}

Result<Snapshot> TestHost::snapshot(std::chrono::milliseconds timeout, std::string_view label) {
  WebKitWebView* view = webView(label);
  if (view == nullptr) return fail("no web view " + std::string(label));
  auto outcome = std::make_shared<AsyncOutcome>();
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                               onSnapshotFinished, new std::shared_ptr<AsyncOutcome>(outcome));
  if (!waitUntil([&] { return outcome->done; }, timeout)) return fail("timed out taking a snapshot");
  if (outcome->surface == nullptr) return fail(outcome->json.ok() ? "no snapshot" : outcome->json.error());

  // Draw into an image surface of known layout, whatever kind of surface WebKit returned.
  double scaleX = 1, scaleY = 1;
  cairo_surface_get_device_scale(outcome->surface, &scaleX, &scaleY);
  cairo_surface_t* image = nullptr;
  if (cairo_surface_get_type(outcome->surface) == CAIRO_SURFACE_TYPE_IMAGE) {
    // Takes a second reference, so the release of the original below is right in both branches.
    image = cairo_surface_reference(outcome->surface);
  } else {
    cairo_rectangle_t extents{};
    cairo_recording_surface_ink_extents(outcome->surface, &extents.x, &extents.y, &extents.width, &extents.height);
    image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(extents.width),
                                       static_cast<int>(extents.height));
    cairo_t* cr = cairo_create(image);
    cairo_set_source_surface(cr, outcome->surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  cairo_surface_destroy(outcome->surface);
  // Pending drawing must reach memory before the pixels are read directly.
  cairo_surface_flush(image);

  Snapshot shot;
  shot.width = cairo_image_surface_get_width(image);
  shot.height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height);
  for (int y = 0; y < shot.height; ++y) {
    // Source rows are stride bytes apart, while the copy is packed without gaps. With width 800
    // and stride 3200, row 2 is read at byte 6400 and written at index 1600.
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::copy(row, row + shot.width, shot.pixels.begin() + static_cast<std::ptrdiff_t>(y) * shot.width);
  }
  cairo_surface_destroy(image);
  return shot;
}

void TestHost::sendKey(guint keyval, GdkModifierType modifiers, std::string_view label) {
  GtkWindow* target = window(label);
  if (target == nullptr) return;
  GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(target));
  if (gdkWindow == nullptr) return;
  GdkKeymapKey* keys = nullptr;
  gint keyCount = 0;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(gdkWindow));
  guint16 keycode = 0;
  // Takes the first physical key that yields the value; the code stays 0 if the layout has none.
  if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &keyCount) && keyCount > 0) {
    keycode = static_cast<guint16>(keys[0].keycode);
  }
  g_free(keys);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = keycode;
    event->key.group = 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

std::string TestHost::noticeTexts(std::string_view label) {
  WebKitWebView* view = webView(label);
  GtkWidget* layout = view != nullptr ? gtk_widget_get_parent(GTK_WIDGET(view)) : nullptr;
  if (layout == nullptr || !GTK_IS_CONTAINER(layout)) return "";
  GList* rows = gtk_container_get_children(GTK_CONTAINER(layout));
  std::string text;
  GList* bars = rows != nullptr && GTK_IS_CONTAINER(rows->data) ? gtk_container_get_children(GTK_CONTAINER(rows->data)) : nullptr;
  for (GList* item = bars; item != nullptr; item = item->next) {
    if (!GTK_IS_INFO_BAR(item->data)) continue;
    GList* content = gtk_container_get_children(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(item->data))));
    if (content != nullptr && GTK_IS_LABEL(content->data)) text += gtk_label_get_text(GTK_LABEL(content->data));
    g_list_free(content);
  }
  g_list_free(bars);
  g_list_free(rows);
  return text;
}

void TestHost::click(int x, int y, std::string_view label, guint button) {
  WebKitWebView* view = webView(label);
  GdkWindow* gdkWindow = view != nullptr ? gtk_widget_get_window(GTK_WIDGET(view)) : nullptr;
  if (gdkWindow == nullptr) return;
  GtkAllocation allocation{};
  gtk_widget_get_allocation(GTK_WIDGET(view), &allocation);
  // The view may share its window with the widgets around it.
  const bool ownWindow = gtk_widget_get_has_window(GTK_WIDGET(view));
  const double windowX = ownWindow ? x : x + allocation.x;
  const double windowY = ownWindow ? y : y + allocation.y;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkWindow));
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gdkWindow));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = windowX;
    event->button.y = windowY;
    event->button.button = button;
    event->button.state = type == GDK_BUTTON_RELEASE ? (GDK_BUTTON1_MASK << (button - 1)) : 0;
    gdk_event_set_device(event, gdk_seat_get_pointer(seat));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

long TestHost::screenPixel(int x, int y, std::string_view label) {
  WebKitWebView* view = webView(label);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GdkWindow* gdkWindow = toplevel != nullptr ? gtk_widget_get_window(toplevel) : nullptr;
  int windowX = 0, windowY = 0;
  if (gdkWindow == nullptr || !gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, x, y, &windowX, &windowY)) {
    return -1;
  }
  GdkPixbuf* pixels = gdk_pixbuf_get_from_window(gdkWindow, windowX, windowY, 1, 1);
  if (pixels == nullptr) return -1;
  const guchar* rgb = gdk_pixbuf_read_pixels(pixels);
  const long pixel = (static_cast<long>(rgb[0]) << 16) | (static_cast<long>(rgb[1]) << 8) | rgb[2];
  g_object_unref(pixels);
  return pixel;
}

bool TestHost::ended() const { return !host_ || host_->ended(); }

// A timeout gives no value and may be followed by another try. finish() runs once; later calls
// repeat the stored code, whatever exit was requested since.
std::optional<int> TestHost::waitForExit(std::chrono::milliseconds timeout) {
  if (!host_) return exitCode_;
  if (finished_) return exitCode_;
  if (!waitUntil([&] { return host_->ended(); }, timeout)) return std::nullopt;
  exitCode_ = host_->finish();
  finished_ = true;
  return exitCode_;
}

}  // namespace pelmo::testing
