#include <pelmo/update/checker.h>

#include <pelmo/config/bundle_kind.h>
#include <pelmo/update/check_rules.h>

namespace pelmo::update {
namespace {

constexpr std::string_view kNoManifest = "Could not fetch a valid release JSON from the remote";

// What one endpoint gave: a manifest, an answer that ends the whole check, or a reason to
// try the next endpoint.
struct EndpointAnswer {
  // TryNext is the default, so a plain early return of a fresh answer moves the check on to the
  // next endpoint.
  enum class Kind { Manifest, NoUpdate, Fatal, TryNext } kind = Kind::TryNext;
  std::optional<std::string> error;  // Fatal: the check's text; TryNext: the text to remember
  host::Json raw;
  std::optional<UpdateManifest> manifest;
};

EndpointAnswer askEndpoint(const http::Client& client, const url::Url& endpoint, const host::Headers& headers,
                           std::uint64_t maxBytes) {
  EndpointAnswer answer;
  http::Request request;
  request.url = endpoint.href();
  request.headers = headers;

  std::string body;
  bool headArrived = false;
  int status = 0;
  http::StreamHandlers handlers;
  handlers.onHead = [&](const http::ResponseHead& head) {
    headArrived = true;
    status = head.status;
    return head.status >= 200 && head.status <= 299 && head.status != 204;
  };
  bool tooLarge = false;
  handlers.onChunk = [&](std::string_view chunk) {
    if (chunk.size() > maxBytes - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(chunk);
    return true;
  };

  auto sent = client.send(request, handlers);
  if (tooLarge) {
    answer.kind = EndpointAnswer::Kind::Fatal;
    answer.error = manifestTooLargeText(maxBytes);
    return answer;
  }
  if (!sent) {
    if (headArrived && status >= 200 && status <= 299) {
      answer.kind = EndpointAnswer::Kind::Fatal;
      answer.error = http::errorForUrl(http::kDecodeBodyError, request.url);
    } else {
      answer.error = sent.error();
    }
    return answer;
  }
  status = sent->status;
  if (status == 204) {
    answer.kind = EndpointAnswer::Kind::NoUpdate;
    return answer;
  }
  if (status < 200 || status > 299) return answer;  // the remembered error stays as it was

  auto parsed = host::Json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    answer.kind = EndpointAnswer::Kind::Fatal;
    answer.error = http::errorForUrl(http::kDecodeBodyError, sent->url.empty() ? request.url : sent->url);
    return answer;
  }
  auto manifest = readManifest(parsed);
  if (!manifest) {
    answer.error = manifest.error();
    return answer;
  }
  answer.kind = EndpointAnswer::Kind::Manifest;
  answer.raw = std::move(parsed);
  answer.manifest = std::move(manifest.value());
  return answer;
}

}  // namespace

std::string manifestTooLargeText(std::uint64_t maxBytes) {
  return "The update server's answer is larger than " + std::to_string(maxBytes) + " bytes, the limit of a release manifest";
}

http::ClientOptions transferOptions(const UpdateLimits& limits) {
  http::ClientOptions options;
  options.connectTimeout = limits.connectTimeout;
  options.lowSpeedBytesPerSecond = limits.stallBytesPerSecond;
  options.lowSpeedTime = std::chrono::duration_cast<std::chrono::seconds>(limits.stallTime);
  return options;
}

host::Json updateMetadata(std::uint32_t rid, const PendingUpdate& update) {
  host::Json metadata = host::Json::object();
  metadata["rid"] = rid;
  metadata["currentVersion"] = update.currentVersion;
  metadata["version"] = update.version;
  // Missing dates and notes are written as null, so the keys are present in every answer.
  metadata["date"] = update.date ? host::Json(*update.date) : host::Json(nullptr);
  metadata["body"] = update.notes ? host::Json(*update.notes) : host::Json(nullptr);
  metadata["rawJson"] = sortedKeys(update.rawJson);
  return metadata;
}

Result<std::optional<CheckOutcome>> runCheck(const UpdaterSettings& settings, const CheckOptions& options,
                                             const CheckEnvironment& environment) {
  const config::TargetConstants& target = *environment.target;
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  auto installLocation = installLocationFor(environment.executablePath, target);
  if (!installLocation) return fail(installLocation.error());

  host::Headers requestHeaders = options.headers;
  if (!http::hasHeader(requestHeaders, "Accept")) requestHeaders.emplace_back("Accept", "application/json");
  const std::string targetName = options.target ? *options.target : std::string(target.updaterOs);

  http::ClientOptions clientOptions = transferOptions(settings.limits);
  clientOptions.proxy = options.proxy;
  clientOptions.timeout = options.timeout;
  clientOptions.caBundle = environment.caBundle;
  auto client = http::Client::create(clientOptions);
  if (!client) return fail(client.error());

  const std::string bundleKind = environment.bundleKind.empty() ? std::string(target.bundleKind) : environment.bundleKind;
  const EndpointValues values{environment.running.toString(), targetName, std::string(target.arch), bundleKind};
  std::optional<std::string> remembered;
  std::optional<EndpointAnswer> found;
  for (const auto& endpoint : settings.endpoints) {
    auto expanded = expandEndpoint(endpoint, values);
    if (!expanded) return fail(expanded.error());
    EndpointAnswer answer = askEndpoint(client.value(), expanded.value(), requestHeaders, settings.limits.maxManifestBytes);
    switch (answer.kind) {
      case EndpointAnswer::Kind::NoUpdate:
        return std::optional<CheckOutcome>();
      case EndpointAnswer::Kind::Fatal:
        return fail(*answer.error);
      case EndpointAnswer::Kind::TryNext:
        if (answer.error) remembered = answer.error;
        continue;
      case EndpointAnswer::Kind::Manifest:
        found = std::move(answer);
        break;
    }
    break;
  }
  if (!found) return fail(remembered ? *remembered : std::string(kNoManifest));

  UpdateManifest& manifest = *found->manifest;
  auto package = selectPackage(manifest, options.target, config::updaterPlatformKeys(target, bundleKind));
  if (!package) return fail(package.error());
  if (!shouldOffer(environment.running, manifest.version, options.allowDowngrades)) {
    return std::optional<CheckOutcome>();
  }

  CheckOutcome outcome;
  PendingUpdate& update = outcome.update;
  update.currentVersion = environment.running.toString();
  update.version = manifest.version.toString();
  update.notes = manifest.notes;
  if (manifest.pubDate) {
    auto formatted = datetime::formatRfc3339(*manifest.pubDate);
    if (!formatted) return fail("Failed to format date");
    update.date = std::move(formatted.value());
  }
  update.packageUrl = package->url.href();
  update.signature = package->signature;
  update.rawJson = std::move(found->raw);
  update.target = targetName;
  update.proxy = options.proxy;
  update.headers = options.headers;
  update.installLocation = std::move(installLocation.value());
  update.settings = settings;
  update.rollout = manifest.rollout;
  outcome.manifest = std::move(manifest);
  return std::optional<CheckOutcome>(std::move(outcome));
}

}  // namespace pelmo::update
