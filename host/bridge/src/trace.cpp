#include "trace.h"

#include <cstdio>
#include <ctime>

#include <pelmo/config/deployment_grants.h>
#include <pelmo/support/log_text.h>
#include <pelmo/url/url.h>

namespace pelmo::bridge {
namespace {

// The part of a page address a grant names: scheme, host and port, or "null" without a host.
std::string originOf(std::string_view pageUrl) {
  auto parsed = url::Url::parse(pageUrl);
  if (!parsed || !parsed->hasHost() || parsed->hostname().empty()) return "null";
  return std::string(parsed->scheme()) + "://" + parsed->host();
}

std::string wallClock() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
  std::snprintf(text + length, sizeof text - length, ".%03lld", static_cast<long long>(millis));
  return text;
}

const char* transportName(Transport transport) { return transport == Transport::Ipc ? "ipc" : "channel"; }

// The grant a deployment would declare to admit this call.
std::string wantedGrant(std::string_view identifier, std::string_view windowLabel, std::string_view webviewLabel,
                        const config::Origin& origin, std::string_view pageUrl) {
  config::GrantDeclaration grant;
  grant.command = std::string(identifier);
  if (!origin.isLocal()) {
    const std::string pageOrigin = originOf(pageUrl);
    if (pageOrigin == "null") return {};
    grant.remote = pageOrigin + "/*";
  }
  if (!windowLabel.empty()) {
    grant.windows.emplace_back(windowLabel);
  } else {
    grant.webviews.emplace_back(webviewLabel);
  }
  return config::grantText(grant);
}

}  // namespace

std::string admissionText(const config::AccessPolicy* policy, std::string_view identifier,
                          std::string_view windowLabel, std::string_view webviewLabel, const config::Origin& origin,
                          std::string_view pageUrl, const std::vector<config::CommandGrant>& grants, bool admitted) {
  const bool program = config::isProgramCommand(identifier);
  if (admitted) {
    if (grants.empty()) return "admitted: a program command from a local page";
    return "admitted by " + config::grantText(config::declaredForm(identifier, grants.front()));
  }
  if (policy != nullptr) {
    if (auto denied = policy->denied().find(identifier); denied != policy->denied().end()) {
      for (const config::CommandGrant& entry : denied->second) {
        if (entry.context.matches(origin)) {
          return "refused by the deny entry " + config::grantText(config::declaredForm(identifier, entry));
        }
      }
    }
  }
  const std::string wanted = wantedGrant(identifier, windowLabel, webviewLabel, origin, pageUrl);
  if (wanted.empty()) return "refused: no grant covers it, and the page has no origin a grant could name";
  std::string text = "refused: no grant covers it; this grant would admit it: " + wanted;
  if (program) text += " (a grant of a program command ends the automatic admission of local pages)";
  return text;
}

TracedCall::TracedCall(std::string_view windowLabel, std::string_view pageUrl, bool local, std::string_view command,
                       Transport transport, std::string admission)
    : arrived_(std::chrono::steady_clock::now()) {
  head_ = "pelmo-trace " + wallClock() + " window=" + log::printable(windowLabel, 100) + " page=" +
          log::printable(originOf(pageUrl), 200) + (local ? " (local)" : " (remote)") +
          " command=" + log::printable(command, 200) + " via=" + transportName(transport) + " " +
          std::move(admission);
}

void TracedCall::answered(bool ok) const {
  const double millis =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - arrived_).count();
  // One call of the stream's writer, so lines of calls answered on other threads never mix.
  std::fprintf(stderr, "%s; answered %s in %.1f ms\n", head_.c_str(), ok ? "ok" : "error", millis);
}

}  // namespace pelmo::bridge
