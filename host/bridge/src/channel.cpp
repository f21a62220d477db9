/*
 * Sends numbered messages from the host to a callback in a page. A message within a size limit
 * goes in through a function call or a script; a larger one is stored under an id, and a short
 * script makes the page fetch it. The store keeps those bodies per web view and remembers the web
 * views where fetching failed, whose messages then go inline whatever their size. One mutex guards
 * the whole store, and an atomic counter records the sending order.
 */
#include <pelmo/bridge/channel.h>

#include <pelmo/bridge/args.h>
#include <pelmo/bridge/bridge.h>
#include <pelmo/minisign/base64.h>

#include "channel_store.h"
#include "events.h"
#include "request.h"

namespace pelmo::bridge {

ChannelDataStore& ChannelDataStore::instance() {
  static ChannelDataStore store;
  return store;
}

std::uint32_t ChannelDataStore::put(const host::WebView* owner, ChannelData data) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = nextId_++;
  // Ids start at 1 and wrap past 0: after 4294967295 the increment yields 0, which is replaced by
  // 1.
  if (nextId_ == 0) nextId_ = 1;
  entries_.insert_or_assign(id, Entry{owner, std::move(data)});
  return id;
}

std::optional<ChannelData> ChannelDataStore::take(const host::WebView* owner, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  // An id presented by another web view looks the same as an unknown one, and the entry stays for
  // its owner.
  if (found == entries_.end() || found->second.owner != owner) return std::nullopt;
  // The body is moved out before the erase, which destroys the entry; a second take of the same id
  // finds nothing.
  ChannelData data = std::move(found->second.data);
  entries_.erase(found);
  return data;
}

void ChannelDataStore::dropWebview(const host::WebView* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.owner == owner; });
  // Forgetting the failure mark gives a new document in this web view a fresh try at fetching.
  schemeFailed_.erase(owner);
}

void ChannelDataStore::markSchemeFailed(const host::WebView* owner) {
  std::lock_guard lock(mutex_);
  schemeFailed_.insert(owner);
}

bool ChannelDataStore::schemeFailed(const host::WebView* owner) const {
  std::lock_guard lock(mutex_);
  return schemeFailed_.contains(owner);
}

std::size_t ChannelDataStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

// Accepts the channel prefix followed by a 32-bit decimal id, so the prefix and then 7 gives 7.
// The two error texts tell a wrong prefix from a bad number.
Result<std::uint32_t> Channel::parseId(std::string_view text) {
  if (text.substr(0, kChannelPrefix.size()) != kChannelPrefix) return fail("invalid channel string");
  std::uint32_t id = 0;
  if (!parseU32(text.substr(kChannelPrefix.size()), id)) return fail("invalid channel ID");
  return id;
}

Result<Channel> Channel::fromArg(const host::Invocation& call, std::string_view key) {
  auto text = readArg<std::string>(call, key);
  if (!text) return fail(text.error());
  auto id = parseId(*text);
  if (!id) return fail(argumentError(call, key, id.error()));
  return Channel(call.webview, *id);
}

Channel::Channel(std::shared_ptr<host::WebView> webview, std::uint32_t callbackId,
                 const config::BridgeTransportRules& rules)
    : webview_(std::move(webview)),
      callbackId_(callbackId),
      rules_(rules),
      nextIndex_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

// Splices the message into the script as a JavaScript expression, so it must already be valid
// source. With callback 5, index 2 and the byte 1, the object passed is {message:new
// Uint8Array([1]).buffer,index:2}.
bool Channel::deliver(std::string messageScript, std::uint32_t index) const {
  if (!webview_) return false;
  std::string script = "window.__PELMO__.runCallback(";
  script.append(std::to_string(callbackId_)).append(",{message:").append(messageScript);
  script.append(",index:").append(std::to_string(index)).append("});");
  return webview_->evaluateScript(std::move(script));
}

// The channel's id, the index and the message are arguments of a function whose text never
// changes, so the engine compiles it once; a script that carried them would be compiled anew
// for every message (each channel has a fresh random id), at a cost that grows with the text.
bool Channel::deliverArgument(std::string_view body, std::string message, std::uint32_t index) const {
  if (!webview_) return false;
  return webview_->callFunction(body, {{"c", callbackId_}, {"i", index}, {"m", std::move(message)}});
}

namespace {

constexpr std::string_view kJsonMessage = "window.__PELMO__.runCallback(c,{message:JSON.parse(m),index:i});";
constexpr std::string_view kBase64Message =
    "window.__PELMO__.runCallback(c,{message:Uint8Array.fromBase64(m).buffer,index:i});";
constexpr std::string_view kEndMessage = "window.__PELMO__.runCallback(c,{end:true,index:i});";

// The data id travels in a request header and the message index in the callback, so a message that
// arrives late still carries its place in the order. A failed fetch is logged to the page's
// console.
std::string fetchScript(std::uint32_t callbackId, std::uint32_t dataId, std::uint32_t index) {
  std::string script = "window.__PELMO__.invoke('";
  script.append(kFetchChannelDataCommand).append("',{},{headers:{'").append(kChannelIdHeader).append("':'");
  script.append(std::to_string(dataId)).append("'}}).then(function(m){window.__PELMO__.runCallback(");
  script.append(std::to_string(callbackId)).append(",{message:m,index:").append(std::to_string(index));
  script.append("});},function(e){console.error(e);});");
  return script;
}

}  // namespace

bool Channel::evaluated(std::size_t size, std::int64_t limit) const {
  // The limit is inclusive and compared as signed, so a negative limit sends even an empty message
  // through the store.
  if (static_cast<std::int64_t>(size) <= limit) return true;
  // A page whose "ipc" scheme failed could not fetch the message.
  return ChannelDataStore::instance().schemeFailed(webview_.get());
}

bool Channel::deliverStored(bool json, host::Bytes body, std::uint32_t index) const {
  // The body must be in the store before the script runs, since the script asks for it by this id.
  std::uint32_t dataId = ChannelDataStore::instance().put(webview_.get(), ChannelData{json, std::move(body)});
  return webview_->evaluateScript(fetchScript(callbackId_, dataId, index));
}

bool Channel::send(const host::Json& message) const {
  // A closed web view's stored data would never be fetched nor dropped.
  if (!webview_ || !webview_->alive()) return false;
  // Taken only after the check above, so a refused send leaves no gap in the numbering. The size
  // test below uses the serialised text, not the value.
  std::uint32_t index = nextIndex_->fetch_add(1);
  std::string text = scriptJson(message);
  if (evaluated(text.size(), rules_.inlineJsonMax)) return deliverArgument(kJsonMessage, std::move(text), index);
  return deliverStored(true, host::Bytes(text.begin(), text.end()), index);
}

bool Channel::sendBytes(host::Bytes bytes) const {
  if (!webview_ || !webview_->alive()) return false;
  std::uint32_t index = nextIndex_->fetch_add(1);
  // The raw byte count is compared with the limit, although base64 or a list of numbers makes the
  // script text longer.
  if (evaluated(bytes.size(), rules_.inlineBytesMax)) {
    if (rules_.evaluatedBytesAsBase64) return deliverArgument(kBase64Message, base64::encode(bytes), index);
    std::string script;
    appendValueScript(script, false, bytes, false);
    return deliver(std::move(script), index);
  }
  return deliverStored(false, std::move(bytes), index);
}

bool Channel::end() const {
  if (!webview_) return false;
  // The end marker uses up an index like a message does: after messages 0, 1 and 2 it carries 3,
  // which shows how many came before it.
  return webview_->callFunction(kEndMessage, {{"c", callbackId_}, {"i", nextIndex_->fetch_add(1)}});
}

}  // namespace pelmo::bridge
