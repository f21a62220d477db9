#pragma once
// A bridge over fake host objects: requests go in as the backend would hand them over and
// the replies, scripts and stderr lines come out.

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <pelmo/bridge/bridge.h>
#include <pelmo/config/access_policy.h>

#include "fakes.h"

namespace pelmo::bridge::testing {

inline constexpr std::string_view kKey = "rT8#kP2@xQ9$mN4&vB7!";

struct Reply {
  bool received = false;
  host::IpcResponse response;
  std::string body() const { return std::string(response.body.begin(), response.body.end()); }
  const std::string* header(std::string_view name) const { return host::findHeader(response.headers, name); }
};

class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override { makeBridge(); }

  void makeBridge(std::shared_ptr<const config::AccessPolicy> policy = nullptr) {
    if (!policy) {
      auto shipped = config::buildAccessPolicy();
      ASSERT_TRUE(shipped.ok());
      policy = std::make_shared<const config::AccessPolicy>(std::move(*shipped));
    }
    BridgeSetup setup;
    setup.invokeKey = std::string(kKey);
    setup.app = &app;
    for (auto* service : services) setup.services.push_back(service);
    setup.commandHandler = [this](host::Invocation& call) {
      if (call.identifier != "echo") return otherCommands ? otherCommands(call) : false;
      lastCall = call.payload;
      if (auto* bytes = std::get_if<host::Bytes>(&call.payload)) {
        call.responder.resolveBytes(*bytes);
      } else {
        const auto& json = std::get<host::Json>(call.payload);
        call.responder.resolve(json.is_object() ? json.value("value", host::Json()) : host::Json());
      }
      return true;
    };
    setup.policy = std::move(policy);
    setup.settings = settings;
    setup.transport = transport;
    setup.trace = trace;
    bridge = makePageBridge(std::move(setup));
  }

  // The defaults describe a call from a packaged page with the right key. Tests for a wrong key or
  // another content type edit the headers of the returned request.
  host::IpcRequest request(std::string command, std::string body = "{}",
                           std::string origin = "pelmo-app://localhost") {
    host::IpcRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/" + command;
    request.headers = {{"Content-Type", "application/json"},
                       {"Pelmo-Callback", "11"},
                       {"Pelmo-Error", "22"},
                       {"Pelmo-Invoke-Key", std::string(kKey)},
                       {"Origin", std::move(origin)}};
    request.body.assign(body.begin(), body.end());
    return request;
  }

  // With live false the bridge gets a null web view, as if the page were gone. The callback writes
  // to a local variable, so this suits only requests answered before handleIpcRequest returns; an
  // answer kept for later needs a callback of its own.
  Reply send(host::IpcRequest request, std::shared_ptr<FakeWebView> target = nullptr, bool live = true) {
    Reply reply;
    std::shared_ptr<host::WebView> view = live ? (target ? target : webview) : nullptr;
    bridge->handleIpcRequest(view, std::move(request), [&reply](host::IpcResponse response) {
      EXPECT_FALSE(reply.received) << "answered twice";
      reply.received = true;
      reply.response = std::move(response);
    });
    return reply;
  }

  // The JSON reply of a call; fails the test when there was none.
  host::Json call(std::string command, std::string body = "{}", std::string origin = "pelmo-app://localhost",
                  bool* ok = nullptr) {
    Reply reply = send(request(std::move(command), std::move(body), std::move(origin)));
    EXPECT_TRUE(reply.received);
    if (!reply.received) return {};
    const std::string* status = reply.header("Pelmo-Response");
    // Set only when a reply arrived, so a caller passing ok should initialise it.
    if (ok) *ok = status && *status == "ok";
    return host::Json::parse(reply.body());
  }

  FakeApp app;
  config::AppSettings settings;
  config::BridgeTransportRules transport = config::kLinuxTarget.bridgeTransport;
  bool trace = false;
  std::shared_ptr<FakeWindow> mainWindow = std::make_shared<FakeWindow>("main");
  std::shared_ptr<FakeWebView> webview =
      std::make_shared<FakeWebView>("main", mainWindow, "pelmo-app://localhost/index.html");
  std::vector<host::Service*> services;
  // Declared after the fakes and the services list, so it is destroyed before them.
  std::unique_ptr<host::PageBridge> bridge;
  host::Body lastCall;
  // Program commands other than "echo".
  std::function<bool(host::Invocation&)> otherCommands;
};

}  // namespace pelmo::bridge::testing
