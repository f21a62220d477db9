#pragma once
// The floor: a bare WebKitGTK web view with a custom scheme and a script message handler that
// answer the same round trips as the bridge, with no bridge logic at all.

#include <chrono>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace pelmo::bench {

class Floor {
 public:
  // The largest payload the floor's handlers serve.
  static constexpr std::size_t kMaxPayload = 4u << 20;

  // A window and web view of its own with an ephemeral web context, sandboxed as the program's.
  Floor();
  // The same handlers on an existing web view and its context (the bridge host's), so that
  // the only difference left between the two sides is the bridge itself.
  Floor(void* webContext, void* webView);
  ~Floor();
  // Loads the floor's own page (own web view only).
  bool load();
  // Runs `body` as an async function in the page; the result as JSON.
  nlohmann::json run(const std::string& body, std::chrono::seconds timeout = std::chrono::seconds(120));
  // Whether each message the floor evaluates in the page has a script text of its own, as real
  // messages do (their data differs), instead of the same text for the same size and index,
  // which the engine runs from the code it compiled for that text before.
  void setFreshScripts(bool fresh);
  // The WebKitWebView the floor's page runs in.
  void* webView() const;

  // Page script defining `call()`: one small round trip through the floor's message handler
  // with a reply, the engine's fastest answer to a posted message.
  static constexpr const char* kSmallReplyCall = R"(
    const channel = window.webkit.messageHandlers.floorReply;
    const call = () => channel.postMessage('{"cmd":"ping","payload":{}}').then((reply) => JSON.parse(reply));)";

  // Page script defining `call()`: one small round trip through the floor's message handler,
  // answered by an evaluated script.
  static constexpr const char* kSmallChannelCall = R"(
    const pending = new Map();
    let next = 1;
    window.__floorCallback = (id, value) => { const f = pending.get(id); pending.delete(id); f(value); };
    const call = () => new Promise((resolve) => {
      const id = next++;
      pending.set(id, resolve);
      window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ id, cmd: 'ping', payload: {} }));
    });)";

  struct State;

 private:
  State* state_;
};

}  // namespace pelmo::bench
