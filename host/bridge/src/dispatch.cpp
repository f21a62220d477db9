/*
 * Splits command names into a service and a command, decides whether a call may run, and adapts
 * replies for a transport. The grant lookup is passed straight to the policy; its outcome reaches
 * the admission rule as a plain flag.
 */
#include "dispatch.h"

#include "events.h"

namespace pelmo::bridge {

// For example, plugin:event|listen gives service event and command listen, plugin:event gives the
// service with an empty command, and greet gives a command with no service. Only the first bar
// splits, so plugin:a|b|c has the command b|c.
Route splitCommand(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  Route route;
  if (name.substr(0, prefix.size()) != prefix) {
    route.command = std::string(name);
    return route;
  }
  std::string_view rest = name.substr(prefix.size());
  std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) {
    route.service = std::string(rest);
  } else {
    route.service = std::string(rest.substr(0, bar));
    route.command = std::string(rest.substr(bar + 1));
  }
  return route;
}

bool admitted(const std::optional<std::string>& service, const config::Origin& origin, bool granted,
              bool policyDefinesProgramCommands) {
  if (!service && origin.kind == config::Origin::Kind::Local && !policyDefinesProgramCommands) return true;
  return granted;
}

std::vector<config::CommandGrant> resolveGrants(const config::AccessPolicy& policy, std::string_view identifier,
                                                std::string_view windowLabel, std::string_view webviewLabel,
                                                const config::Origin& origin) {
  return policy.resolve(identifier, windowLabel, webviewLabel, origin);
}

host::Responder respondWith(std::shared_ptr<const Answer> answer) {
  return host::Responder([answer = std::move(answer)](host::Reply reply) {
    // Bytes go out raw only for a successful reply; the bytes of a failed one are turned into JSON
    // text below, so errors always have the JSON content type.
    if (auto* bytes = std::get_if<host::Bytes>(&reply.body); bytes && reply.ok) {
      (*answer)(true, "application/octet-stream", std::move(*bytes));
      return;
    }
    std::string text;
    if (auto* json = std::get_if<host::Json>(&reply.body)) {
      text = scriptJson(*json);
    } else {
      const auto& raw = std::get<host::Bytes>(reply.body);
      text = scriptJson(host::Json(raw));
    }
    (*answer)(reply.ok, "application/json", host::Bytes(text.begin(), text.end()));
  });
}

}  // namespace pelmo::bridge
