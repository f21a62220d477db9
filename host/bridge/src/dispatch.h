#pragma once
// The pure steps of dispatch: splitting a command name, the admission rule, and turning a
// command's reply into what a transport sends.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/origin.h>
#include <pelmo/host/responder.h>
#include <pelmo/host/types.h>

namespace pelmo::bridge {

// What a transport does with one reply: the status, the body's content type
// ("application/json" or "application/octet-stream") and the body. Any thread.
using Answer = std::function<void(bool ok, std::string_view contentType, host::Bytes body)>;

struct Route {
  std::optional<std::string> service;  // set for "plugin:" names
  std::string command;                 // after "|" (empty without one), or the whole name
};

Route splitCommand(std::string_view name);

// A program command from a local page needs no grant unless the permission set has entries
// for program commands; every other call needs one.
bool admitted(const std::optional<std::string>& service, const config::Origin& origin, bool granted,
              bool policyDefinesProgramCommands);

std::vector<config::CommandGrant> resolveGrants(const config::AccessPolicy& policy, std::string_view identifier,
                                                std::string_view windowLabel, std::string_view webviewLabel,
                                                const config::Origin& origin);

// A responder whose replies go to `answer`, JSON serialised on the answering thread.
host::Responder respondWith(std::shared_ptr<const Answer> answer);

}  // namespace pelmo::bridge
