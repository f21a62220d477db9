#include <pelmo/bridge/channel.h>

#include <pelmo/bridge/args.h>
#include <pelmo/bridge/bridge.h>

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
  if (nextId_ == 0) nextId_ = 1;
  entries_.insert_or_assign(id, Entry{owner, std::move(data)});
  return id;
}

std::optional<ChannelData> ChannelDataStore::take(const host::WebView* owner, std::uint32_t id) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end() || found->second.owner != owner) return std::nullopt;
  ChannelData data = std::move(found->second.data);
  entries_.erase(found);
  return data;
}

void ChannelDataStore::dropWebview(const host::WebView* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.second.owner == owner; });
}

std::size_t ChannelDataStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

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

Channel::Channel(std::shared_ptr<host::WebView> webview, std::uint32_t callbackId)
    : webview_(std::move(webview)),
      callbackId_(callbackId),
      nextIndex_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

bool Channel::deliver(std::string messageScript, std::uint32_t index) const {
  if (!webview_) return false;
  std::string script = "window.__PELMO__.runCallback(";
  script.append(std::to_string(callbackId_)).append(",{message:").append(messageScript);
  script.append(",index:").append(std::to_string(index)).append("});");
  return webview_->evaluateScript(std::move(script));
}

namespace {

std::string fetchScript(std::uint32_t callbackId, std::uint32_t dataId, std::uint32_t index) {
  std::string script = "window.__PELMO__.invoke('";
  script.append(kFetchChannelDataCommand).append("',{},{headers:{'").append(kChannelIdHeader).append("':'");
  script.append(std::to_string(dataId)).append("'}}).then(function(m){window.__PELMO__.runCallback(");
  script.append(std::to_string(callbackId)).append(",{message:m,index:").append(std::to_string(index));
  script.append("});},function(e){console.error(e);});");
  return script;
}

std::string bytesScript(const host::Bytes& bytes) {
  std::string script = "new Uint8Array([";
  script.reserve(script.size() + bytes.size() * 4 + 10);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) script += ',';
    script += std::to_string(bytes[i]);
  }
  script += "]).buffer";
  return script;
}

}  // namespace

bool Channel::send(const host::Json& message) const {
  // A closed web view's stored data would never be fetched nor dropped.
  if (!webview_ || !webview_->alive()) return false;
  std::uint32_t index = nextIndex_->fetch_add(1);
  std::string text = scriptJson(message);
  if (text.size() <= kMaxInlineJsonText) return deliver(scriptLiteral(std::move(text)), index);
  std::uint32_t dataId =
      ChannelDataStore::instance().put(webview_.get(), ChannelData{true, host::Bytes(text.begin(), text.end())});
  return webview_->evaluateScript(fetchScript(callbackId_, dataId, index));
}

bool Channel::sendBytes(host::Bytes bytes) const {
  if (!webview_ || !webview_->alive()) return false;
  std::uint32_t index = nextIndex_->fetch_add(1);
  if (bytes.size() < kMaxInlineBytes) return deliver(bytesScript(bytes), index);
  std::uint32_t dataId = ChannelDataStore::instance().put(webview_.get(), ChannelData{false, std::move(bytes)});
  return webview_->evaluateScript(fetchScript(callbackId_, dataId, index));
}

bool Channel::end() const {
  if (!webview_) return false;
  std::uint32_t index = nextIndex_->fetch_add(1);
  std::string script = "window.__PELMO__.runCallback(";
  script.append(std::to_string(callbackId_)).append(",{end:true,index:").append(std::to_string(index)).append("});");
  return webview_->evaluateScript(std::move(script));
}

}  // namespace pelmo::bridge
