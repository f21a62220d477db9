#pragma once
// One admitted page call as a command receives it.

#include <memory>
#include <string>
#include <vector>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/origin.h>
#include <pelmo/host/responder.h>
#include <pelmo/host/types.h>
#include <pelmo/host/webview.h>

namespace pelmo::host {

class App;

struct Invocation {
  std::string identifier;  // the full name as the page sent it ("plugin:dialog|message", "get_app_info")
  std::string command;     // a service command's name after "|", or the whole program-command name
  Body payload;            // JSON (an empty body arrives as {}) or raw bytes
  Headers headers;         // request headers
  std::shared_ptr<WebView> webview;
  std::string pageUrl;
  config::Origin origin;
  std::vector<config::CommandGrant> grants;  // what the permission check resolved
  Responder responder;
  App* app = nullptr;  // outlives every call
};

}  // namespace pelmo::host
