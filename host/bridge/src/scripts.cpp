#include "scripts.h"

#include "embedded_js.h"
#include "events.h"

namespace pelmo::bridge {

std::string fillPlaceholder(std::string text, std::string_view placeholder, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(placeholder, at)) != std::string::npos) {
    text.replace(at, placeholder.size(), value);
    // Continues after the inserted value, so a value containing its own placeholder is not
    // expanded again and the loop ends. The placeholder must not be empty, since that would match
    // at every position.
    at += value.size();
  }
  return text;
}

// The result carries its own quotes, so a template must hold the placeholder bare.
std::string scriptString(std::string_view text) { return scriptJson(host::Json(std::string(text))); }

ScriptSet::ScriptSet(const ScriptSettings& settings) {
  bridgeObject_ = std::string(js::bridge_object);

  std::string transport(js::transport);
  transport = fillPlaceholder(std::move(transport), "__PELMO_TEMPLATE_INVOKE_KEY__", scriptString(settings.invokeKey));
  transport = fillPlaceholder(std::move(transport), "__PELMO_TEMPLATE_FETCH_CHANNEL_DATA__",
                              scriptString(settings.fetchChannelDataCommand));
  transport = fillPlaceholder(std::move(transport), "__PELMO_TEMPLATE_CHANNEL_JSON_MAX__",
                              std::to_string(settings.transport.channelJsonMax));
  transport = fillPlaceholder(std::move(transport), "__PELMO_TEMPLATE_CHANNEL_BYTES_MAX__",
                              std::to_string(settings.transport.channelBytesMax));
  transport = fillPlaceholder(std::move(transport), "__PELMO_TEMPLATE_REPLIES_BY_MESSAGE__",
                              settings.transport.repliesByMessageReply ? "true" : "false");
  transport_ = std::move(transport);

  if (settings.freezePrototype) coreBundle_ = std::string(js::freeze_prototype) + "\n";
  coreBundle_ += js::core;

  std::string path(js::path);
  path = fillPlaceholder(std::move(path), "__PELMO_TEMPLATE_PATH_SEP__", scriptString(settings.pathSeparator));
  path = fillPlaceholder(std::move(path), "__PELMO_TEMPLATE_PATH_DELIMITER__", scriptString(settings.pathDelimiter));
  serviceScripts_.push_back(std::move(path));
  serviceScripts_.emplace_back(js::event_internals);
  serviceScripts_.emplace_back(js::print);
  for (const auto& script : settings.serviceScripts) serviceScripts_.push_back(script);

  zoom_ = fillPlaceholder(std::string(js::zoom), "__PELMO_TEMPLATE_OS_NAME__", scriptString(settings.osName));
}

std::vector<std::string> ScriptSet::forWebview(std::string_view windowLabel, std::string_view webviewLabel,
                                               bool zoomHotkeys) const {
  std::vector<std::string> scripts;
  // Four fixed scripts, the service scripts and possibly the zoom script: with three built-in
  // services and two from settings, room for ten.
  scripts.reserve(4 + serviceScripts_.size() + 1);
  scripts.push_back(bridgeObject_);
  scripts.push_back(transport_);
  // Filled on each call from a fresh template copy, because the labels differ between web views.
  std::string metadata(js::metadata);
  metadata = fillPlaceholder(std::move(metadata), "__PELMO_TEMPLATE_WINDOW_LABEL__", scriptString(windowLabel));
  metadata = fillPlaceholder(std::move(metadata), "__PELMO_TEMPLATE_WEBVIEW_LABEL__", scriptString(webviewLabel));
  scripts.push_back(std::move(metadata));
  scripts.push_back(coreBundle_);
  scripts.insert(scripts.end(), serviceScripts_.begin(), serviceScripts_.end());
  if (zoomHotkeys) scripts.push_back(zoom_);
  return scripts;
}

}  // namespace pelmo::bridge
