// A stand-in for the program in the update and process tests. It starts through the real
// start-up path (the program's services and command router, the start-up context built on
// its thread, the setup step, runHost) with a test context: its version is read from
// version.txt beside the executable, the updater's endpoint and public key come from the
// command line, and its packaged page runs one scenario through the page bridge.
//
//   pelmo-update-standin --scenario=NAME [--endpoint=URL] [--pubkey=KEY] [--exit-code=N]
//                        [--identifier=ID] [--auto-update=MACHINE_ID_FILE] [LINK ...]
//
// Its options are the program's own (values joined with "="), so a restart passes them on;
// any other argument is a link the system handed over, which a restart drops.
//
// Without --identifier each process takes an application identifier of its own; with it,
// a restarted instance registers the same name on the session bus as the program does.
//
// With --auto-update the updater checks, installs and reports by itself at once (as a
// deployment with PELMO_AUTO_UPDATE does a minute after start-up); each notice it shows is
// reported as {"what":"notice","text":...}. A bundle that holds a file "exit-at-start" is a
// release that crashes at start: it ends with status 3 before its window shows, once the
// install helper has been told that its start began.
//
// Scenarios:
//   update                       1.0.0 checks, downloads and installs in one call, then in
//                                two, tries that install again and restarts; any other
//                                version reports and exits with 0
//   install                      1.0.0 checks, runs download_and_install and restarts; any
//                                other version reports and exits with 0
//   shipped-key                  checks and runs download_and_install, which the key given
//                                refuses; reports and exits with 0
//   exit                         exits with --exit-code
//   restart                      the first run restarts, the second exits with 0; both report
//                                what "plugin:deep-link|get_current" answers
//   restart-without-executable   removes its own executable, then restarts
//   idle                         reports and stays, for the automatic updater
// The page reports with the program command "standin_report"; each report is one line
// "STANDIN <json>" on standard output, with the version, process id, executable path and
// arguments of the reporting process added.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/host/app.h>
#include <pelmo/host/gtk/run.h>
#include <pelmo/process_service/relaunch_rule.h>
#include <pelmo/program/run.h>
#include <pelmo/testing/test_assets.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/helper_record.h>
#include <pelmo/update/updater_service.h>


namespace {

using pelmo::host::Json;
namespace fs = std::filesystem;

struct StandinArgs {
  std::string scenario;
  std::string endpoint;
  std::string pubkey;
  std::string identifier;
  std::string autoUpdate;  // the machine-id file of the automatic updater; empty: off
  int exitCode = 0;
};

StandinArgs readArgs(int argc, char** argv) {
  StandinArgs args;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const std::size_t equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string::npos) continue;
    const std::string name = argument.substr(0, equals);
    const std::string value = argument.substr(equals + 1);
    if (name == "--scenario") args.scenario = value;
    else if (name == "--endpoint") args.endpoint = value;
    else if (name == "--pubkey") args.pubkey = value;
    else if (name == "--exit-code") args.exitCode = std::stoi(value);
    else if (name == "--identifier") args.identifier = value;
    else if (name == "--auto-update") args.autoUpdate = value;
  }
  return args;
}

fs::path ownDirectory() {
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self.parent_path();
}

std::string readTrimmed(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  std::string value = text.str();
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

// Counts the runs of this bundle, so a restarted instance knows it is the second.
int nextRunNumber(const fs::path& directory) {
  const fs::path counter = directory / "runs.txt";
  int runs = 0;
  try {
    runs = std::stoi(readTrimmed(counter));
  } catch (...) {
    runs = 0;
  }
  std::ofstream(counter, std::ios::trunc) << (runs + 1) << '\n';
  return runs + 1;
}

constexpr const char* kScenarioScript = R"JS(
(async () => {
  const bridge = window.__PELMO__;
  const standin = window.__STANDIN__;
  const report = (what, data) => bridge.invoke('standin_report', Object.assign({ what }, data || {}));
  const outcome = async (command, args) => {
    try { return { ok: await bridge.invoke(command, args) }; } catch (error) { return { err: String(error) }; }
  };
  const channel = (messages) => '__CHANNEL__:' + bridge.transformCallback((message) => messages.push(message));
  const settle = async (done) => {
    for (let i = 0; i < 500 && !done(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
  };
  try {
    // The update scenarios run in 1.0.0; the version they installed reports and exits.
    const updating = standin.scenario === 'update' || standin.scenario === 'install';
    if (updating && standin.version !== '1.0.0') {
      await report('running');
      await bridge.invoke('plugin:process|exit', { code: 0 });
      return;
    }
    const check = updating ? await outcome('plugin:updater|check', {}) : null;
    if (updating && !check.ok) return await report('failed', { check });
    if (standin.scenario === 'update') {
      // In one call, then again in two, the second of which finds its package released.
      const messages = [];
      const downloadAndInstall = await outcome('plugin:updater|download_and_install',
                                               { rid: check.ok.rid, onEvent: channel(messages) });
      await settle(() => messages.some((m) => m.message && m.message.event === 'Finished'));
      const download = await outcome('plugin:updater|download', { rid: check.ok.rid, onEvent: channel([]) });
      const install = await outcome('plugin:updater|install', { updateRid: check.ok.rid, bytesRid: download.ok });
      const again = await outcome('plugin:updater|install', { updateRid: check.ok.rid, bytesRid: download.ok });
      await report('installed', { check, downloadAndInstall, messages, download, install, again });
      await bridge.invoke('plugin:process|restart');
    } else if (standin.scenario === 'install') {
      const downloadAndInstall = await outcome('plugin:updater|download_and_install',
                                               { rid: check.ok.rid, onEvent: channel([]) });
      await report('installed', { check, downloadAndInstall });
      if (downloadAndInstall.err === undefined) await bridge.invoke('plugin:process|restart');
      else await bridge.invoke('plugin:process|exit', { code: 0 });
    } else if (standin.scenario === 'shipped-key') {
      const check = await outcome('plugin:updater|check', {});
      if (!check.ok) return await report('failed', { check });
      const messages = [];
      const call = await outcome('plugin:updater|download_and_install', { rid: check.ok.rid, onEvent: channel(messages) });
      await settle(() => messages.some((m) => m.message && m.message.event === 'Finished'));
      await report('refused', { call, messages });
      await bridge.invoke('plugin:process|exit', { code: 0 });
    } else if (standin.scenario === 'exit') {
      await report('running');
      await bridge.invoke('plugin:process|exit', { code: standin.exitCode });
    } else if (standin.scenario === 'restart') {
      await report('running', { links: await outcome('plugin:deep-link|get_current') });
      if (standin.run === 1) await bridge.invoke('plugin:process|restart');
      else await bridge.invoke('plugin:process|exit', { code: 0 });
    } else if (standin.scenario === 'idle') {
      await report('running');
    } else if (standin.scenario === 'restart-without-executable') {
      await report('running', { unlinkExecutable: true });
      await bridge.invoke('plugin:process|restart');
    } else {
      await report('failed', { error: 'unknown scenario' });
    }
  } catch (error) {
    await report('failed', { error: String(error) });
  }
})();
)JS";

std::string scenarioPage(const Json& standin) {
  std::string values = standin.dump();
  // Keep the values from closing the script element.
  for (std::size_t at = values.find('<'); at != std::string::npos; at = values.find('<', at)) {
    values.replace(at, 1, "\\u003c");
  }
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>stand-in</title>"
         "<script>window.__STANDIN__ = " + values + ";</script>"
         "<script>" + std::string(kScenarioScript) + "</script></head><body>stand-in</body></html>";
}

void printReport(Json report) {
  std::printf("STANDIN %s\n", report.dump().c_str());
  std::fflush(stdout);
}

void writeReport(pelmo::host::Invocation& call) {
  Json report = Json::object();
  if (const auto* payload = std::get_if<Json>(&call.payload); payload && payload->is_object()) report = *payload;
  const pelmo::host::App& app = *call.app;
  report["version"] = app.settings().version;
  report["pid"] = static_cast<long>(getpid());
  report["executable"] = app.executablePath();
  Json arguments = Json::array();
  const auto& argv = app.arguments();
  for (std::size_t i = 1; i < argv.size(); ++i) arguments.push_back(argv[i]);
  report["arguments"] = arguments;
  if (report.value("unlinkExecutable", false)) ::unlink(app.executablePath().c_str());
  printReport(std::move(report));
}

// A release that crashes at start: it ends before its window shows, once the helper has
// begun watching its start (or after 20 s).
void exitAtStart(const fs::path& directory) {
  std::thread([directory] {
    const auto folder = pelmo::update::helperFolderOf(directory, pelmo::update::dpkgRootOfBundle(directory).ok());
    for (int i = 0; i < 400 && pelmo::update::readHelperRecord(folder).deadline == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::_Exit(3);
  }).detach();
}

}  // namespace

int main(int argc, char** argv) {
  const StandinArgs args = readArgs(argc, argv);
  const fs::path directory = ownDirectory();
  const std::string version = readTrimmed(directory / "version.txt");
  if (version.empty()) {
    std::fprintf(stderr, "stand-in: no version.txt beside the executable\n");
    return 2;
  }

  static pelmo::testing::TestAssets assets;
  assets.addHtml("/index.html", scenarioPage({{"scenario", args.scenario},
                                              {"version", version},
                                              {"run", nextRunNumber(directory)},
                                              {"exitCode", args.exitCode}}));

  pelmo::host::HostBuilder builder;
  if (auto registered = pelmo::program::registerServices(builder); !registered) {
    std::fprintf(stderr, "valid plugin: %s\n", registered.error().c_str());
    return 101;
  }
  if (!args.autoUpdate.empty()) {
    pelmo::update::UpdaterServiceOptions automatic;
    automatic.autoUpdate = true;
    automatic.autoUpdateFirstCheck = std::chrono::milliseconds(0);
    automatic.autoUpdateInterval = std::chrono::milliseconds(500);
    automatic.autoUpdateRetryDelays = {std::chrono::milliseconds(500)};
    automatic.rolloutIdFile = args.autoUpdate;
    const std::string version = readTrimmed(directory / "version.txt");
    automatic.notify = [version](pelmo::host::WindowNotice notice) {
      printReport({{"what", "notice"}, {"text", notice.text}, {"version", version}, {"pid", static_cast<long>(getpid())}});
    };
    builder.addService(std::make_unique<pelmo::update::UpdaterService>(std::move(automatic)));
  }
  if (fs::exists(directory / "exit-at-start")) exitAtStart(directory);
  pelmo::program::installCommandHandler(builder);
  pelmo::host::CommandHandler router = builder.commandHandler();
  builder.setCommandHandler([router](pelmo::host::Invocation& call) {
    if (call.identifier != "standin_report") return router ? router(call) : false;
    writeReport(call);
    call.responder.resolve(nullptr);
    return true;
  });
  // The redirect would take the scenario page away; it waits longer than any scenario runs.
  builder.setSetup(pelmo::program::makeSetupStep("https://pelmo.invalid/", std::chrono::hours(1)));

  auto context = pelmo::program::buildOnContextThread([&] {
    pelmo::host::StartupContext built;
    built.config = pelmo::config::buildAppConfig();
    built.config.settings.version = version;
    auto& updater = built.config.settings.services["updater"];
    if (!args.endpoint.empty()) updater["endpoints"] = nlohmann::json::array({args.endpoint});
    updater["pubkey"] = args.pubkey;
    updater["dangerousInsecureTransportProtocol"] = true;
    auto policy = pelmo::config::buildAccessPolicy();
    if (!policy) throw std::runtime_error(policy.error());
    built.policy = std::make_shared<const pelmo::config::AccessPolicy>(std::move(policy.value()));
    built.assets = &assets.table();
    return built;
  });
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return pelmo::program::kFatalExitStatus;
  }

  pelmo::host::gtk::RunOptions options;
  options.identifier = args.identifier.empty() ? "com.pelmo.app.standin.p" + std::to_string(getpid()) : args.identifier;
  options.ephemeralData = true;
  // A new independent process, and this one ends with 0.
  options.restart = [](pelmo::host::App& app) { pelmo::process_service::relaunchApplication(app); };
  auto ran = pelmo::host::gtk::runHost(std::move(builder), std::move(*context), std::move(options));
  if (!ran) {
    std::fprintf(stderr, "error while running Pelmo: %s\n", ran.error().c_str());
    return pelmo::program::kFatalExitStatus;
  }
  pelmo::host::gtk::endProcess(*ran);
}
