#pragma once
// A channel the page passed as a command argument ("__CHANNEL__:" and a callback id).
// Messages reach the page's callback as {message, index}, in sending order by index; the
// last one is {end: true, index}. Messages up to the inline sizes of the transport rules
// travel inside an evaluated script; larger ones are kept on the host and fetched by the page
// over the request transport, except on a page where the "ipc" scheme failed, which gets every
// message evaluated. Copies share one message counter; any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include <pelmo/config/target.h>
#include <pelmo/host/invocation.h>
#include <pelmo/host/types.h>
#include <pelmo/host/webview.h>
#include <pelmo/support/result.h>

namespace pelmo::bridge {

inline constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

class Channel {
 public:
  // Reads the channel argument `key` of the call (argument error text on failure; the
  // causes are "invalid channel string" and "invalid channel ID").
  static Result<Channel> fromArg(const host::Invocation& call, std::string_view key);
  // Parses the argument text; the error is the bare cause.
  static Result<std::uint32_t> parseId(std::string_view text);

  Channel(std::shared_ptr<host::WebView> webview, std::uint32_t callbackId,
          const config::BridgeTransportRules& rules = config::currentTarget().bridgeTransport);

  std::uint32_t id() const { return callbackId_; }
  // False when the page can no longer be reached.
  bool send(const host::Json& message) const;
  bool sendBytes(host::Bytes bytes) const;
  bool end() const;

 private:
  bool deliver(std::string messageScript, std::uint32_t index) const;
  bool deliverArgument(std::string_view body, std::string message, std::uint32_t index) const;
  bool deliverStored(bool json, host::Bytes body, std::uint32_t index) const;
  // Whether a message of `size` goes inside an evaluated script.
  bool evaluated(std::size_t size, std::int64_t limit) const;

  std::shared_ptr<host::WebView> webview_;
  std::uint32_t callbackId_ = 0;
  config::BridgeTransportRules rules_;
  std::shared_ptr<std::atomic<std::uint32_t>> nextIndex_;
};

}  // namespace pelmo::bridge
