/*
 * Passes the links the host reports on to the pages and keeps the latest batch for those that ask
 * later. initialise reads the settings and subscribes deliver to the host; deliver emits the event
 * and then replaces the stored batch, which currentLinks reads under the same mutex. The
 * configured schemes take no part in delivery.
 */
#include <pelmo/deeplink/deep_link_service.h>

#include <pelmo/bridge/args.h>
#include <pelmo/host/app.h>

namespace pelmo::deeplink {
namespace {

// A missing or null "desktop" or "schemes" yields an empty list, while a value of the wrong type,
// even a single element, fails the whole section.
Result<std::vector<std::string>> readSchemes(const host::Json& section) {
  const std::string where = "plugins.deep-link: ";
  if (!section.is_object()) return fail(where + "invalid type: " + section.type_name() + ", expected an object");
  std::vector<std::string> schemes;
  auto desktop = section.find("desktop");
  if (desktop == section.end() || desktop->is_null()) return schemes;
  if (!desktop->is_object()) return fail(where + "desktop: invalid type: " + desktop->type_name() + ", expected an object");
  auto list = desktop->find("schemes");
  if (list == desktop->end() || list->is_null()) return schemes;
  if (!list->is_array()) return fail(where + "desktop.schemes: invalid type: " + list->type_name() + ", expected a sequence");
  for (const auto& scheme : *list) {
    if (!scheme.is_string()) return fail(where + "desktop.schemes: invalid type: " + scheme.type_name() + ", expected a string");
    schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

}  // namespace

DeepLinkService::DeepLinkService() {
  declare({
      {"get_current", "{}", "string[] | null",
       [this](host::Invocation& call) {
         auto links = currentLinks();
         call.responder.resolve(links ? host::Json(*links) : host::Json(nullptr));
       }},
      {"register", "{ protocol: string }", "null", [this](host::Invocation& call) { registerScheme(call); }},
      {"unregister", "{ protocol: string }", "null", [this](host::Invocation& call) { registerScheme(call); }},
      {"is_registered", "{ protocol: string }", "boolean", [this](host::Invocation& call) { isRegistered(call); }},
  });
}

Result<void> DeepLinkService::initialise(host::App& app, const host::Json* section) {
  if (section != nullptr) {
    auto schemes = readSchemes(*section);
    if (!schemes) return fail(schemes.error());
    schemes_ = std::move(*schemes);
  }
  // Set before the listener is added, because deliver emits through it. The listener captures this
  // service, which must therefore outlive its use by the host.
  app_ = &app;
  app.onLinksOpened([this](const std::vector<url::Url>& links) { deliver(links); });
  return {};
}

void DeepLinkService::deliver(const std::vector<url::Url>& links) {
  host::Json payload = host::Json::array();
  for (const auto& link : links) payload.push_back(link.href());
  // Emitted before the links are stored: a page that answers the event with "get_current"
  // is served after this delivery and sees the new list.
  if (app_) app_->emit(kNewUrlEvent, payload);
  // Taken only after the emit, so the mutex is not held while the host handles the event.
  std::lock_guard lock(mutex_);
  currentLinks_ = links;
}

std::optional<std::vector<std::string>> DeepLinkService::currentLinks() const {
  // Copied under the lock and turned into text after it, which keeps the lock short. An empty
  // optional means nothing was delivered yet, unlike a delivered list with no links.
  std::optional<std::vector<url::Url>> copy;
  {
    std::lock_guard lock(mutex_);
    copy = currentLinks_;
  }
  if (!copy) return std::nullopt;
  std::vector<std::string> texts;
  texts.reserve(copy->size());
  for (const auto& link : *copy) texts.push_back(link.href());
  return texts;
}

// Serves both "register" and "unregister". The argument is read first, so a malformed call gets
// its own error rather than the general refusal.
void DeepLinkService::registerScheme(host::Invocation& call) {
  auto protocol = bridge::readArg<std::string>(call, "protocol");
  if (!protocol) return call.responder.reject(protocol.error());
  call.responder.reject("URL schemes are declared by the installed desktop entry, not at run time");
}

void DeepLinkService::isRegistered(host::Invocation& call) {
  auto protocol = bridge::readArg<std::string>(call, "protocol");
  if (!protocol) return call.responder.reject(protocol.error());
  bool declared = false;
  // Compares the exact text with the settings and asks the desktop nothing: with "pelmo"
  // configured, "pelmo" is true and "Pelmo" false.
  for (const auto& scheme : schemes_) declared = declared || scheme == *protocol;
  call.responder.resolve(declared);
}

}  // namespace pelmo::deeplink
