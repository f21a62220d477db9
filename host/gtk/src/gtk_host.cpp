#include <pelmo/host/gtk/gtk_host.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <glib-unix.h>

#include "host_state.h"

#include <pelmo/bridge/bridge.h>
#include <pelmo/config/development.h>
#include <pelmo/host/command_line.h>
#include <pelmo/config/target.h>
#include <pelmo/support/log.h>

namespace pelmo::host::gtk {
namespace {

// Set on the host's worker threads, so a clean-up started from a command does not join the
// pool it runs on.
thread_local bool onWorkerThread = false;

void onActivate(GApplication*, gpointer data) { static_cast<GtkHost::State*>(data)->activate(); }

// The program handles its command line itself rather than through "open": GIO would turn
// every argument that is not a URI into a file:// URL of the working directory, so nothing
// could be dropped as unparsable. A second start hands its command line over the session bus
// to the first and ends with the status answered here.
int onCommandLine(GApplication*, GApplicationCommandLine* commandLine, gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  gint count = 0;
  gchar** argv = g_application_command_line_get_arguments(commandLine, &count);
  std::vector<std::string> arguments;
  for (gint i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  state->commandLine(arguments);
  return 0;
}

// Before GTK's own shutdown of the application, which ends its link to the session manager: the
// inhibitions taken through it are given back while it is still there.
void onShutdown(GApplication*, gpointer data) { releaseIdleInhibitions(*static_cast<GtkHost::State*>(data)); }

// The session manager asks whether the session may end (GTK answers yes, and on its end quits the
// application, which then ends through the exit path's clean-up with status 0).
void onQueryEnd(GtkApplication*, gpointer) { log::info("the session is ending"); }

// The signals that end a program from outside: Ctrl+C, a termination request, the terminal or
// the session going away. Each ends the program through its exit path.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

gboolean onEndingSignal(gpointer data) {
  auto* link = static_cast<std::pair<GtkHost::State*, int>*>(data);
  link->first->endBySignal(link->second);
  return G_SOURCE_CONTINUE;
}

void onStartup(GApplication* application, gpointer) {
  // Closing the last window goes through the exit path (windowDestroyed), never around it,
  // so the application holds itself.
  g_application_hold(application);
}

// GTK 3 registers only one GtkApplication per process on the session bus, so every host of
// the process shares one, named by the identifier of the first. The program has one host;
// tests start several, one after another.
// Under automation the program is an instance of its own when a Pelmo already runs in the
// session (handing over to it would end the driver's session at once); otherwise it is the
// session's Pelmo, so a second start hands its links to the driven program.
GtkApplication* sharedApplication(const std::string& identifier, bool ownInstance) {
  static GtkApplication* application = [&] {
    auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                                (ownInstance ? G_APPLICATION_NON_UNIQUE : 0));
    GtkApplication* created = gtk_application_new(identifier.c_str(), flags);
    // Known to the session manager, where there is one, so the session's end ends the program.
    g_object_set(created, "register-session", TRUE, nullptr);
    g_signal_connect(created, "startup", G_CALLBACK(onStartup), nullptr);
    const char* quitKeys[] = {"<Control>q", nullptr};
    const char* closeKeys[] = {"<Control>w", nullptr};
    const char* fullscreenKeys[] = {"F11", nullptr};
    gtk_application_set_accels_for_action(created, "app.quit", quitKeys);
    gtk_application_set_accels_for_action(created, "win.close", closeKeys);
    gtk_application_set_accels_for_action(created, "win.toggle-fullscreen", fullscreenKeys);
    setPageKeys(created);
    return created;
  }();
  return application;
}

void onQuitAction(GSimpleAction*, GVariant*, gpointer data) {
  auto* state = static_cast<GtkHost::State*>(data);
  if (refusedInTillMode(*state, "Ctrl+Q")) return;
  state->requestExit(0);
}

std::string debugQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::unique_ptr<PageBridge> makeProgramBridge(GtkHost::State& state) {
  bridge::BridgeSetup setup;
  setup.invokeKey = state.builder.invokeKey();
  setup.app = &state;
  for (auto& service : state.builder.services()) setup.services.push_back(service.get());
  setup.commandHandler = state.builder.commandHandler();
  setup.policy = state.context.policy;
  setup.settings = state.settings();
  const auto& target = state.options.target ? *state.options.target : config::currentTarget();
  setup.osName = std::string(target.platform);
  setup.pathSeparator = std::string(target.pathSeparator);
  setup.pathDelimiter = std::string(target.pathDelimiter);
  setup.transport = target.bridgeTransport;
  setup.trace = state.settings().development.trace;
  return bridge::makePageBridge(std::move(setup));
}

}  // namespace

GtkHost::State::~State() = default;

bool GtkHost::State::spawn(std::function<void()> work) {
  if (!pool) return false;
  return pool->submit([work = std::move(work)] {
    onWorkerThread = true;
    work();
  });
}

void GtkHost::State::requestExit(int code) {
  exitCode.store(code);
  if (gate->post([this] { endLoop(); })) return;
  // The loop is gone: clean up here, in the caller, and end. When a clean-up is already
  // under way, whoever runs it ends the process.
  if (cleanUp()) conclude();
}

void GtkHost::State::endBySignal(int signal) {
  if (endingSignal.load() != 0 || loopEnded.load()) return;
  log::info("ending on signal " + std::to_string(signal));
  endingSignal.store(signal);
  requestExit(128 + signal);
}

void GtkHost::State::requestRestart() {
  restarting.store(true);
  requestExit(kRestartExitCode);
}

std::shared_ptr<Window> GtkHost::State::window(std::string_view label) {
  std::lock_guard lock(registryMutex);
  for (auto& window : windows) {
    if (window->label() == label) return window;
  }
  return nullptr;
}

std::shared_ptr<WebView> GtkHost::State::webview(std::string_view label) {
  std::lock_guard lock(registryMutex);
  for (auto& view : webviewList) {
    if (view->label() == label) return view;
  }
  return nullptr;
}

std::vector<std::shared_ptr<WebView>> GtkHost::State::webviews() {
  std::lock_guard lock(registryMutex);
  return {webviewList.begin(), webviewList.end()};
}

void GtkHost::State::emit(std::string_view event, const Json& payload, const EventTarget& target) {
  if (onMainThread()) {
    if (bridge) bridge->emit(event, payload, target);
    return;
  }
  postToMain([this, event = std::string(event), payload, target] {
    if (bridge) bridge->emit(event, payload, target);
  });
}

void GtkHost::State::activate() {
  if (activated) {
    // A second start of the application: bring its windows forward.
    for (GList* item = gtk_application_get_windows(application); item != nullptr; item = item->next) {
      gtk_window_present(GTK_WINDOW(item->data));
    }
    return;
  }
  activated = true;
  for (const auto& windowSettings : settings().windows) {
    if (!windowSettings.create) continue;
    if (auto created = createWindow(*this, windowSettings); !created) {
      fatal("Failed to setup app: " + created.error());
      return;
    }
  }
  if (builder.setup()) {
    if (auto done = builder.setup()(*this); !done) {
      fatal("Failed to setup app: " + done.error());
      return;
    }
  }
  if (options.ready) options.ready(*this);
}

void GtkHost::State::commandLine(const std::vector<std::string>& arguments) {
  // The window exists (or is brought forward) before links are delivered, so a page that
  // loads later finds them stored.
  activate();
  CommandLine line = splitCommandLine(arguments, config::optionsWithValues(settings().development.developmentBuild));
  if (line.links.empty() || loopEnded.load()) return;
  std::vector<url::Url> links = parseLinks(line.links);
  for (const auto& listener : linkListeners) listener(links);
}

void GtkHost::State::endLoop() {
  if (loopEnded.exchange(true)) return;
  gate->close();
  g_application_quit(G_APPLICATION(application));
}

void GtkHost::State::fatal(const std::string& report) {
  std::fprintf(stderr, "%s\n", report.c_str());
  if (options.exitProcess) endProcess(kFatalExitStatus);
  exitCode.store(kFatalExitStatus);
  restarting.store(false);
  endLoop();
}

bool GtkHost::State::cleanUp() {
  if (cleanupStarted.exchange(true)) return false;
  loopEnded.store(true);
  gate->close();
  if (onMainThread()) releaseIdleInhibitions(*this);
  for (auto& service : builder.services()) service->shutdown();
  appResources.clear();
  {
    std::lock_guard lock(registryMutex);
    for (auto& window : windows) window->resources().clear();
    for (auto& view : webviewList) view->resources().clear();
  }
  if (pool && !onWorkerThread) pool->shutdown();
  return true;
}

int GtkHost::State::conclude() {
  int code = exitCode.load();
  if (restarting.load() && code == kRestartExitCode) {
    if (onMainThread()) {
      // The program leaves the session bus first, so the new instance can take the
      // application's name (test hosts share the process's bus connection and keep it).
      GDBusConnection* bus = g_application_get_is_registered(G_APPLICATION(application))
                                 ? g_application_get_dbus_connection(G_APPLICATION(application))
                                 : nullptr;
      if (options.exitProcess && bus != nullptr) g_dbus_connection_close_sync(bus, nullptr, nullptr);
      releaseNative();
    }
    if (options.restart) {
      options.restart(*this);
    } else {
      // The program's options again, never the links it was started with.
      std::vector<std::string> again(argv.begin(), argv.begin() + (argv.empty() ? 0 : 1));
      if (argv.size() > 1) {
        auto options = splitCommandLine(std::vector<std::string>(argv.begin() + 1, argv.end()),
                                        config::optionsWithValues(settings().development.developmentBuild))
                           .options;
        again.insert(again.end(), options.begin(), options.end());
      }
      relaunch(executable, again);
    }
    code = 0;
  }
  exitCode.store(code);
  if (options.exitProcess) {
    if (const int signal = endingSignal.load(); signal != 0 && !restarting.load()) {
      // Ended by the signal's default action, as the one who sent it expects to see.
      std::fflush(nullptr);
      std::signal(signal, SIG_DFL);
      std::raise(signal);
    }
    endProcess(code);
  }
  return code;
}

void GtkHost::State::releaseNative() {
  std::vector<GtkWindow*> natives;
  {
    std::lock_guard lock(registryMutex);
    for (auto& window : windows) {
      if (GtkWindow* native = window->nativeUnowned()) natives.push_back(native);
    }
  }
  for (GtkWindow* native : natives) gtk_widget_destroy(GTK_WIDGET(native));
  bridge.reset();
  printer.reset();
  // After the windows, whose dialogs leave it as they go.
  automationInterface.reset();
  releaseTillMode(*this);
  if (application != nullptr) {
    for (gulong handler : signalHandlers) g_signal_handler_disconnect(application, handler);
    signalHandlers.clear();
    g_action_map_remove_action(G_ACTION_MAP(application), "quit");
    g_object_unref(application);
    application = nullptr;
  }
  if (webContext != nullptr) {
    g_object_unref(webContext);
    webContext = nullptr;
  }
}

void GtkHost::State::windowDestroyed(const std::shared_ptr<HostWindow>& window,
                                     const std::shared_ptr<HostWebView>& webview) {
  if (webview) {
    webview->markDestroyed();
    if (bridge) bridge->webviewClosed(*webview);
    webview->resources().clear();
  }
  window->markDestroyed();
  window->resources().clear();
  bool last = false;
  {
    std::lock_guard lock(registryMutex);
    std::erase(windows, window);
    if (webview) std::erase(webviewList, webview);
    last = windows.empty();
  }
  if (!activated || loopEnded.load() || cleanupStarted.load()) return;
  // A till is never left without its window: one destroyed from outside (the X window closed
  // by another program) opens again.
  if (settings().till.enabled) {
    if (const config::WindowSettings* settings = this->settings().window(window->label())) {
      log::warning("till mode: the window \"" + window->label() + "\" was destroyed; opening it again");
      const config::WindowSettings again = *settings;
      postToMain([this, again] {
        if (auto created = createWindow(*this, again); !created) log::error("till mode: " + created.error());
      });
      return;
    }
  }
  // The last window closed ends the application through the exit path.
  if (last) requestExit(0);
}

GtkHost::GtkHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

GtkHost::~GtkHost() {
  if (!state_) return;
  state_->cleanUp();
  state_->releaseNative();
}

Result<std::unique_ptr<GtkHost>> GtkHost::build(HostBuilder&& builder, StartupContext&& context,
                                                RunOptions options) {
  markMainThread();
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return fail("Display(\"cannot open display " + debugQuoted(display != nullptr ? display : "") + "\")");
  }
  if (context.assets == nullptr) return fail("Context(\"the start-up context has no assets\")");

  auto state = std::make_unique<State>();
  state->options = std::move(options);
  state->builder = std::move(builder);
  state->context = std::move(context);
  state->executable = currentExecutablePath();
  state->argv = currentArguments();
  state->identifier = state->options.identifier.empty() ? state->settings().identifier : state->options.identifier;
  if (!g_application_id_is_valid(state->identifier.c_str())) {
    return fail("InvalidIdentifier(" + debugQuoted(state->identifier) + ")");
  }

  State* raw = state.get();
  const bool ownInstance = raw->settings().development.automation && applicationRunning(raw->identifier);
  raw->application = GTK_APPLICATION(g_object_ref(sharedApplication(raw->identifier, ownInstance)));
  raw->signalHandlers = {
      g_signal_connect(raw->application, "activate", G_CALLBACK(onActivate), raw),
      g_signal_connect(raw->application, "command-line", G_CALLBACK(onCommandLine), raw),
      g_signal_connect(raw->application, "shutdown", G_CALLBACK(onShutdown), raw),
      g_signal_connect(raw->application, "query-end", G_CALLBACK(onQueryEnd), raw),
  };
  if (raw->options.exitProcess) {
    for (int signal : kEndingSignals) {
      g_unix_signal_add_full(G_PRIORITY_HIGH, signal, onEndingSignal, new std::pair<GtkHost::State*, int>(raw, signal),
                             [](gpointer link) { delete static_cast<std::pair<GtkHost::State*, int>*>(link); });
    }
  }
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(onQuitAction), raw);
  g_action_map_add_action(G_ACTION_MAP(raw->application), G_ACTION(quit));
  g_object_unref(quit);

  raw->webContext = makeWebContext(*raw);
  // Before any web view exists, so the first web process already starts sandboxed.
  webkit_web_context_set_sandbox_enabled(raw->webContext, TRUE);
  registerSchemes(*raw);
  guardDownloads(*raw);
  allowAutomation(*raw);

  raw->pool = std::make_unique<tasks::WorkerPool>();
  // Before the services start, which take it from the app.
  if (raw->settings().development.automation) raw->automationInterface = makeAutomationInterface(*raw);
  if (auto till = prepareTillMode(*raw); !till) return fail(till.error());
  if (raw->settings().printing.silent) raw->printer = makeSilentPrinter(*raw);

  for (auto& service : raw->builder.services()) {
    // The configuration keeps its sections as plain JSON; services read the host's JSON type.
    const Json* section = nullptr;
    if (const auto* plain = raw->settings().serviceSection(service->name())) {
      section = &(raw->serviceSections[service->name()] = Json::parse(plain->dump()));
    }
    if (auto initialised = service->initialise(*raw, section); !initialised) {
      return fail("PluginInitialization(" + debugQuoted(service->name()) + ", " + debugQuoted(initialised.error()) + ")");
    }
  }

  raw->bridge = raw->options.bridge ? raw->options.bridge(*raw, raw->builder) : makeProgramBridge(*raw);

  return std::unique_ptr<GtkHost>(new GtkHost(std::move(state)));
}

Result<void> GtkHost::start() {
  GError* error = nullptr;
  if (!g_application_get_is_registered(G_APPLICATION(state_->application)) &&
      !g_application_register(G_APPLICATION(state_->application), nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("Registration(" + debugQuoted(message) + ")");
  }
  if (g_application_get_is_remote(G_APPLICATION(state_->application))) {
    return fail("AlreadyRunning(" + debugQuoted(state_->identifier) + ")");
  }
  g_application_activate(G_APPLICATION(state_->application));
  return {};
}

int GtkHost::run() {
  GApplication* application = G_APPLICATION(state_->application);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    std::fprintf(stderr, "error while running Pelmo: Registration(%s)\n",
                 debugQuoted(error != nullptr ? error->message : "unknown error").c_str());
    g_clear_error(&error);
    if (state_->options.exitProcess) endProcess(kFatalExitStatus);
    return kFatalExitStatus;
  }
  // A second start hands its arguments to the first over the session bus and ends with the
  // first one's answer, without windows of its own.
  std::vector<char*> arguments;
  for (auto& argument : state_->argv) arguments.push_back(argument.data());
  if (arguments.empty()) arguments.push_back(const_cast<char*>("pelmo-desktop"));
  arguments.push_back(nullptr);
  int status = g_application_run(application, static_cast<int>(arguments.size() - 1), arguments.data());
  // An instance of its own (under automation) is no longer registered once its loop is over.
  if (g_application_get_is_registered(application) && g_application_get_is_remote(application)) {
    state_->exitCode.store(status);
  }
  return finish();
}

void GtkHost::commandLine(const std::vector<std::string>& arguments) { state_->commandLine(arguments); }

bool GtkHost::ended() const { return state_->loopEnded.load(); }

int GtkHost::finish() {
  if (state_->cleanUp()) return state_->conclude();
  return state_->exitCode.load();
}

App& GtkHost::app() { return *state_; }
PageBridge* GtkHost::bridge() { return state_->bridge.get(); }
WebKitWebContext* GtkHost::webContext() { return state_->webContext; }

GtkWindow* GtkHost::nativeWindow(std::string_view label) {
  auto window = std::static_pointer_cast<HostWindow>(state_->window(label));
  return window ? window->nativeUnowned() : nullptr;
}

WebKitWebView* GtkHost::nativeWebView(std::string_view label) {
  auto view = std::static_pointer_cast<HostWebView>(state_->webview(label));
  return view ? view->nativeUnowned() : nullptr;
}

}  // namespace pelmo::host::gtk
