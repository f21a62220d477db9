#include <pelmo/update/updater_service.h>

#include <memory>
#include <utility>

#include <pelmo/bridge/args.h>
#include <pelmo/bridge/channel.h>
#include <pelmo/bridge/resources.h>
#include <pelmo/config/bundle_kind.h>
#include <pelmo/host/app.h>
#include <pelmo/update/check_rules.h>
#include <pelmo/update/checker.h>
#include <pelmo/update/deb_install.h>
#include <pelmo/update/download.h>

namespace pelmo::update {
namespace {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Runs `work` on the worker pool with the call moved into it.
template <typename Work>
void onWorker(host::Invocation& call, Work work) {
  // The caller's invocation is emptied by this move. Shared ownership lets the task use it later
  // and still leaves it reachable below for the rejection when the pool takes no more work.
  auto owned = std::make_shared<host::Invocation>(std::move(call));
  if (!owned->app->spawn([owned, work = std::move(work)]() mutable { work(*owned); })) {
    owned->responder.reject("the worker pool has stopped");
  }
}

}  // namespace

UpdaterService::UpdaterService(UpdaterServiceOptions options) : options_(std::move(options)) {
  const std::string headers = "headers?: [string, string][] | null; timeout?: number | null";
  // Each entry gives the command name, its argument type, its result type and the handler. The
  // type texts are plain strings, so they must be changed together with the argument names the
  // handlers read. The handlers capture this service, which has to outlive the calls.
  declare({
      {"check", "{ " + headers + "; proxy?: string | null; target?: string | null; allowDowngrades?: boolean | null }",
       "UpdateMetadata | null", [this](host::Invocation& call) { check(call); }},
      {"download", "{ rid: number; onEvent: Channel<UpdateProgressEvent>; " + headers + " }", "number",
       [this](host::Invocation& call) { download(call, false); }},
      {"download_and_install", "{ rid: number; onEvent: Channel<UpdateProgressEvent>; " + headers + " }", "null",
       [this](host::Invocation& call) { download(call, true); }},
      {"install", "{ updateRid: number; bytesRid: number }", "null", [this](host::Invocation& call) { install(call); }},
  });
}

Result<void> UpdaterService::initialise(host::App& app, const host::Json* section) {
  if (!section) return fail("plugins.updater: missing the updater settings");
  auto settings = readUpdaterSettings(*section);
  if (!settings) return fail("plugins.updater: " + settings.error());
  settings_ = std::move(settings.value());
  if (options_.limits) settings_.limits = *options_.limits;
  // Without a key no update could verify, so there is nothing to check for.
  if (options_.autoUpdate && !settings_.pubkey.empty()) {
    AutoUpdateOptions automatic;
    automatic.firstCheck = options_.autoUpdateFirstCheck;
    automatic.interval = options_.autoUpdateInterval;
    automatic.retryDelays = options_.autoUpdateRetryDelays;
    automatic.rolloutIdFile = options_.rolloutIdFile;
    automatic.runningVersion = app.settings().version;
    automatic.executablePath = executablePath(app);
    automatic.bundleKind = bundleKind();
    automatic.target = options_.target;
    automatic.caBundle = options_.caBundle;
    automatic.install = installOptions("");
    automatic.notify = options_.notify;
    autoUpdater_ = std::make_unique<AutoUpdater>(app, settings_, std::move(automatic));
  }
  return {};
}

UpdaterService::~UpdaterService() = default;

// Arguments are read and validated in full before the check runs, so a bad call is rejected
// without contacting a server. The promise resolves to null when there is no update to offer.
void UpdaterService::check(host::Invocation& call) {
  onWorker(call, [this](host::Invocation& call) {
    auto headers = bridge::readOptionalArg<HeaderPairs>(call, "headers");
    if (!headers) return call.responder.reject(headers.error());
    auto timeout = bridge::readOptionalArg<std::uint64_t>(call, "timeout");
    if (!timeout) return call.responder.reject(timeout.error());
    auto proxy = bridge::readOptionalArg<std::string>(call, "proxy");
    if (!proxy) return call.responder.reject(proxy.error());
    auto target = bridge::readOptionalArg<std::string>(call, "target");
    if (!target) return call.responder.reject(target.error());
    auto allowDowngrades = bridge::readOptionalArg<bool>(call, "allowDowngrades");
    if (!allowDowngrades) return call.responder.reject(allowDowngrades.error());

    CheckOptions options;
    for (const auto& [name, value] : headers->value_or(HeaderPairs{})) {
      if (auto set = setHeader(options.headers, name, value); !set) return call.responder.reject(set.error());
    }
    // The number from the webview is in milliseconds; without it no timeout is set here.
    if (*timeout) options.timeout = std::chrono::milliseconds(**timeout);
    if (*proxy) {
      // Parsed only to reject a malformed proxy early; the original text is what gets passed on.
      auto parsed = url::Url::parse(**proxy);
      if (!parsed) return call.responder.reject(parsed.error());
      options.proxy = **proxy;
    }
    options.target = *target;
    options.allowDowngrades = allowDowngrades->value_or(false);

    auto running = semver::parse(call.app->settings().version);
    if (!running) return call.responder.reject(running.error());
    CheckEnvironment environment{std::move(running.value()), executablePath(*call.app), options_.target,
                                 options_.caBundle, bundleKind()};
    auto outcome = runCheck(settings_, options, environment);
    if (!outcome) return call.responder.reject(outcome.error());
    if (!outcome->has_value()) return call.responder.resolve(nullptr);

    // Shared between the resource table and this function, which still reads it for the metadata.
    // The id sent back is the `rid` that the download commands and `updateRid` of the install
    // command refer to.
    auto pending = std::make_shared<PendingUpdate>(std::move((*outcome)->update));
    const host::ResourceId rid = call.webview->resources().add(pending);
    call.responder.resolve(updateMetadata(rid, *pending));
  });
}

void UpdaterService::download(host::Invocation& call, bool installAfter) {
  onWorker(call, [this, installAfter](host::Invocation& call) {
    auto rid = bridge::readArg<host::ResourceId>(call, "rid");
    if (!rid) return call.responder.reject(rid.error());
    auto channel = bridge::Channel::fromArg(call, "onEvent");
    if (!channel) return call.responder.reject(channel.error());
    auto headers = bridge::readOptionalArg<HeaderPairs>(call, "headers");
    if (!headers) return call.responder.reject(headers.error());
    auto timeout = bridge::readOptionalArg<std::uint64_t>(call, "timeout");
    if (!timeout) return call.responder.reject(timeout.error());

    auto pending = bridge::findResource<PendingUpdate>(call, *rid);
    if (!pending) return call.responder.reject(bridge::invalidResourceText(*rid));

    DownloadOptions options;
    options.extraHeaders = headers->value_or(HeaderPairs{});
    if (*timeout) options.timeout = std::chrono::milliseconds(**timeout);
    options.caBundle = options_.caBundle;
    const bridge::Channel& events = channel.value();
    auto bytes = downloadAndVerify(*pending, options, [&events](const host::Json& event) { events.send(event); });
    if (!bytes) return call.responder.reject(bytes.error());

    if (installAfter) {
      auto installed = installPackage(bytes.value(), pending->signature, pending->installLocation, bundleKind(),
                                      installOptions(pending->version));
      if (!installed) return call.responder.reject(installed.error());
      return call.responder.resolve(nullptr);
    }
    auto package = std::make_shared<DownloadedPackage>();
    package->bytes = std::move(bytes.value());
    call.responder.resolve(call.webview->resources().add(std::move(package)));
  });
}

void UpdaterService::install(host::Invocation& call) {
  onWorker(call, [this](host::Invocation& call) {
    auto updateRid = bridge::readArg<host::ResourceId>(call, "updateRid");
    if (!updateRid) return call.responder.reject(updateRid.error());
    auto bytesRid = bridge::readArg<host::ResourceId>(call, "bytesRid");
    if (!bytesRid) return call.responder.reject(bytesRid.error());

    auto pending = bridge::findResource<PendingUpdate>(call, *updateRid);
    if (!pending) return call.responder.reject(bridge::invalidResourceText(*updateRid));
    host::ResourceTable* table = bridge::findResourceTable(call, *bytesRid);
    auto package = table ? table->getAs<DownloadedPackage>(*bytesRid) : nullptr;
    if (!package) return call.responder.reject(bridge::invalidResourceText(*bytesRid));

    auto installed = installPackage(package->bytes, pending->signature, pending->installLocation, bundleKind(),
                                    installOptions(pending->version));
    if (!installed) return call.responder.reject(installed.error());
    table->takeAs<DownloadedPackage>(*bytesRid);
    call.responder.resolve(nullptr);
  });
}

std::string UpdaterService::bundleKind() const {
  // A configured kind wins. Without one the target is dereferenced, so it must be set.
  return options_.bundleKind.empty() ? std::string(config::runningBundleKind(*options_.target)) : options_.bundleKind;
}

std::string UpdaterService::executablePath(const host::App& app) const {
  return options_.executablePath.empty() ? app.executablePath() : options_.executablePath;
}

InstallOptions UpdaterService::installOptions(std::string_view version) const {
  InstallOptions options;
  options.target = options_.target;
  options.limits = settings_.limits.archive;
  options.stepHook = options_.installStepHook;
  options.helperRunner = options_.helperRunner;
  options.expectedVersion = std::string(version);
  // A folder bundle closed to this user: the install helper beside it installs the package.
  options.privilegedInstall = [](std::span<const std::uint8_t> package, std::string_view signature,
                                 const std::filesystem::path& location, const InstallOptions& options) {
    return installThroughHelper(package, signature, location, true, options, false);
  };
  return options;
}

}  // namespace pelmo::update
