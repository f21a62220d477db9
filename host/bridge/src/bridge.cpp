#include <pelmo/bridge/bridge.h>

namespace pelmo::bridge {

namespace {
class StubBridge final : public host::PageBridge {
 public:
  std::vector<std::string> documentStartScripts(const host::WebView&) override { return {}; }
  void handleIpcRequest(std::shared_ptr<host::WebView>, host::IpcRequest, host::IpcReply reply) override {
    reply(host::IpcResponse{500, {{"Content-Type", "text/plain"}}, {}});
  }
  void handleChannelMessage(std::shared_ptr<host::WebView>, std::string) override {}
  void emit(std::string_view, const host::Json&, const host::EventTarget&) override {}
};
}  // namespace

std::unique_ptr<host::PageBridge> makePageBridge(BridgeSetup) { return std::make_unique<StubBridge>(); }

}  // namespace pelmo::bridge
