// Splits the input into an "ipc" request (method, URI, headers, body) and a message-channel
// text, and runs both parsers and the bridge's dispatch over fake host objects. The message text
// is also checked: where the transport-form reader reads it, the full parse must read the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pelmo/bridge/bridge.h>
#include <pelmo/config/access_policy.h>

#include "../../json/same_json.h"
#include "../fakes.h"
#include "request.h"

using namespace pelmo;

namespace {

struct World {
  bridge::testing::FakeApp app;
  std::shared_ptr<bridge::testing::FakeWindow> window = std::make_shared<bridge::testing::FakeWindow>("main");
  std::shared_ptr<bridge::testing::FakeWebView> webview =
      std::make_shared<bridge::testing::FakeWebView>("main", window, "pelmo-app://localhost/");
  std::unique_ptr<host::PageBridge> page;

  World() {
    bridge::BridgeSetup setup;
    setup.invokeKey = "0123456789abcdefghij";
    setup.app = &app;
    setup.commandHandler = [](host::Invocation& call) {
      call.responder.resolve(nullptr);
      return call.identifier == "echo";
    };
    auto policy = config::buildAccessPolicy();
    if (policy) setup.policy = std::make_shared<const config::AccessPolicy>(std::move(*policy));
    page = bridge::makePageBridge(std::move(setup));
  }
};

// Takes bytes up to the next '\n' (or the end).
std::string_view line(std::string_view& input) {
  std::size_t end = input.find('\n');
  std::string_view taken = input.substr(0, end);
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  std::string_view input(reinterpret_cast<const char*>(data), size);

  host::IpcRequest request;
  request.method = std::string(line(input));
  request.uri = std::string(line(input));
  // Header lines "name:value" until an empty line; the rest is the body.
  while (!input.empty()) {
    std::string_view header = line(input);
    if (header.empty()) break;
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string value(header.substr(colon + 1));
    if (value == "KEY") value = "0123456789abcdefghij";
    request.headers.emplace_back(std::string(header.substr(0, colon)), std::move(value));
  }
  request.body.assign(input.begin(), input.end());

  host::IpcRequest copy = request;
  (void)bridge::parseIpcRequest(copy);
  world.page->handleIpcRequest(world.webview, std::move(request), [](host::IpcResponse) {});

  // Whatever the transport-form reader reads, the full parse must read alike.
  if (auto fast = bridge::readTransportMessage(input)) {
    auto full = bridge::parseChannelMessageInFull(input, "pelmo-app://localhost/");
    if (!full || fast->command != full->command || fast->callback != full->callback || fast->error != full->error ||
        fast->invokeKey != full->invokeKey || fast->headers != full->headers ||
        fast->schemeBlocked != full->schemeBlocked || fast->payload.index() != full->payload.index()) {
      __builtin_trap();
    }
    if (auto* json = std::get_if<host::Json>(&fast->payload); json && !sameJson(*json, std::get<host::Json>(full->payload))) {
      __builtin_trap();
    }
    if (auto* bytes = std::get_if<host::Bytes>(&fast->payload); bytes && *bytes != std::get<host::Bytes>(full->payload)) {
      __builtin_trap();
    }
  }
  (void)bridge::parseChannelMessage(input, "pelmo-app://localhost/");
  world.page->handleChannelMessage(world.webview, std::string(input));
  world.webview->takeScripts();
  return 0;
}
