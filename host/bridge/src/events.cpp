/*
 * Keeps the listeners that pages have registered for events and builds the text that carries
 * events and values into a page. A listener is stored under its event name with a target and its
 * web view; collect picks those whose target matches an emitted one and groups their ids by web
 * view. Event targets are converted to and from JSON through one table of kinds. The script
 * builders rely on event names having passed isValidEventName, and scriptJson also serves the
 * channel and the responder. A mutex guards the registry.
 */
#include "events.h"

#include <algorithm>

#include <pelmo/bridge/bridge.h>
#include <pelmo/json/fast_write.h>
#include <pelmo/minisign/base64.h>

namespace pelmo::bridge {

namespace {

using Kind = host::EventTarget::Kind;

struct KindName {
  Kind kind;
  std::string_view name;
  bool labelled;
};

// The single source for the names of kinds and for whether each needs a label; parsing, writing
// and hasLabel all read it. Any stays first because kindInfo falls back to that entry.
constexpr KindName kKinds[] = {
    {Kind::Any, "Any", false},         {Kind::AnyLabel, "AnyLabel", true}, {Kind::App, "App", false},
    {Kind::Window, "Window", true},    {Kind::Webview, "Webview", true},   {Kind::WebviewWindow, "WebviewWindow", true},
};

const KindName& kindInfo(Kind kind) {
  for (const auto& entry : kKinds) {
    if (entry.kind == kind) return entry;
  }
  return kKinds[0];
}

bool hasLabel(Kind kind) { return kindInfo(kind).labelled; }

}  // namespace

// Quotes, backslashes and spaces are excluded, which lets the script builders place a name between
// single quotes without escaping. The ranges are spelled out so that the result does not depend on
// the locale.
bool isValidEventName(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

Result<host::EventTarget> parseEventTarget(const host::Json& value) {
  if (!value.is_object()) return fail("invalid type: expected an event target object with a `kind`");
  auto kind = value.find("kind");
  if (kind == value.end()) return fail("missing field `kind`");
  if (!kind->is_string()) return fail("invalid type: `kind` must be a string");
  const auto& name = kind->get_ref<const std::string&>();
  for (const auto& entry : kKinds) {
    if (entry.name != name) continue;
    host::EventTarget target;
    target.kind = entry.kind;
    // Only labelled kinds need a label; one given with Any or App is ignored.
    if (entry.labelled) {
      auto label = value.find("label");
      if (label == value.end()) return fail("missing field `label`");
      if (!label->is_string()) return fail("invalid type: `label` must be a string");
      target.label = label->get<std::string>();
    }
    return target;
  }
  return fail("unknown variant `" + name +
              "`, expected one of `Any`, `AnyLabel`, `App`, `Window`, `Webview`, `WebviewWindow`");
}

host::Json eventTargetToJson(const host::EventTarget& target) {
  host::Json json = {{"kind", std::string(kindInfo(target.kind).name)}};
  if (hasLabel(target.kind)) json["label"] = target.label;
  return json;
}

// The rule is symmetric. A listener on WebviewWindow main gets an event for Window main, but a
// listener on Webview main does not.
bool targetMatches(const host::EventTarget& listened, const host::EventTarget& emitted) {
  if (listened.kind == Kind::Any || emitted.kind == Kind::Any) return true;
  // App has no label, so it must be settled before labels are compared; it matches only App here,
  // as Any was handled above.
  if (listened.kind == Kind::App || emitted.kind == Kind::App) return listened.kind == emitted.kind;
  if (listened.label != emitted.label) return false;
  // Both carry a label and it is the same; AnyLabel and WebviewWindow match every labelled kind.
  if (listened.kind == Kind::AnyLabel || emitted.kind == Kind::AnyLabel) return true;
  if (listened.kind == Kind::WebviewWindow || emitted.kind == Kind::WebviewWindow) return true;
  return listened.kind == emitted.kind;
}

std::uint32_t ListenerRegistry::add(std::string event, host::EventTarget target, std::uint32_t handler,
                                    const std::shared_ptr<host::WebView>& webview) {
  std::lock_guard lock(mutex_);
  std::uint32_t id = nextId_++;
  // The event is copied into the listener first, because the next line moves the string into the
  // key. The weak pointer does not keep the web view alive; the raw pointer serves for comparing
  // identity.
  Listener listener{id, event, std::move(target), handler, webview, webview.get()};
  listeners_.emplace(std::move(event), std::move(listener));
  return id;
}

bool ListenerRegistry::remove(std::string_view event, std::uint32_t eventId, const host::WebView* webview) {
  std::lock_guard lock(mutex_);
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    // Both the id and the owner must match, so a web view cannot remove a listener registered by
    // another. Returning right after the erase avoids using the invalidated iterator.
    if (it->second.eventId == eventId && it->second.owner == webview) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

void ListenerRegistry::removeWebview(const host::WebView* webview) {
  std::lock_guard lock(mutex_);
  // Comparing the raw owner works even when the weak pointer has already expired.
  std::erase_if(listeners_, [&](const auto& entry) { return entry.second.owner == webview; });
}

// Gives one entry per web view with all its matching ids, so ids 3 and 7 in the same page share
// one delivery. Each entry holds a shared pointer, which keeps the web view alive after the lock
// is released.
std::vector<ListenerRegistry::Delivery> ListenerRegistry::collect(std::string_view event,
                                                                  const host::EventTarget& target) const {
  std::vector<Delivery> deliveries;
  std::lock_guard lock(mutex_);
  auto [first, last] = listeners_.equal_range(event);
  for (auto it = first; it != last; ++it) {
    const Listener& listener = it->second;
    if (!targetMatches(listener.target, target)) continue;
    auto found = std::find_if(deliveries.begin(), deliveries.end(),
                              [&](const Delivery& d) { return d.webview.get() == listener.owner; });
    if (found == deliveries.end()) {
      auto webview = listener.webview.lock();
      // The web view is already gone, so its listener is passed over; the entry itself stays until
      // removeWebview.
      if (!webview) continue;
      deliveries.push_back({std::move(webview), {}});
      found = deliveries.end() - 1;
    }
    found->eventIds.push_back(listener.eventId);
  }
  return deliveries;
}

std::size_t ListenerRegistry::size() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

std::string scriptJson(const host::Json& value) {
  // The commonest replies without setting up a serializer.
  switch (value.type()) {
    case host::Json::value_t::null: return "null";
    case host::Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case host::Json::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case host::Json::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    default: break;
  }
  if (auto text = json::writeFast(value)) return std::move(*text);
  // Used when the fast writer gives no result. Invalid UTF-8 is replaced here, where the default
  // handler would throw.
  return value.dump(-1, ' ', false, host::Json::error_handler_t::replace);
}

namespace {
constexpr std::string_view kProtoName = "\"__proto__\"";
}  // namespace

// In a JavaScript object literal a plain "__proto__" key sets the prototype instead of creating a
// property; a computed key creates the property. So {"__proto__":"__proto__"} becomes
// {["__proto__"]:"__proto__"}, with the value left alone. The input must be JSON text.
void appendScriptLiteral(std::string& script, std::string_view json) {
  // Text without the quoted name needs no rewriting and is copied whole.
  if (json.find(kProtoName) == std::string_view::npos) {
    script.append(json);
    return;
  }
  // Each rewritten key adds two brackets, so the spare 8 characters cover four keys; more simply
  // make the string grow.
  script.reserve(script.size() + json.size() + 8);
  std::size_t i = 0;
  while (i < json.size()) {
    if (json[i] != '"') {
      script += json[i++];
      continue;
    }
    // Finds the closing quote, stepping two characters over a backslash escape so that an escaped
    // quote does not end the string.
    std::size_t end = i + 1;
    while (end < json.size() && json[end] != '"') end += json[end] == '\\' ? 2 : 1;
    // Moves past the closing quote, capped at the end of the text because the escape step can
    // overshoot it.
    end = std::min(end + 1, json.size());
    std::string_view token = json.substr(i, end - i);
    std::size_t next = json.find_first_not_of(" \t\r\n", end);
    // A string followed by a colon, with or without whitespace between, is a key; any other is a
    // value.
    if (token == kProtoName && next != std::string_view::npos && json[next] == ':') {
      script.append("[").append(token).append("]");
    } else {
      script.append(token);
    }
    i = end;
  }
}

void appendValueScript(std::string& script, bool json, const host::Bytes& body, bool bytesAsBase64) {
  if (json) {
    appendScriptLiteral(script, std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
  } else if (bytesAsBase64) {
    script.append("Uint8Array.fromBase64(\"").append(base64::encode(body)).append("\").buffer");
  } else {
    // A byte takes at most three digits and a comma, hence four characters each; the 32 covers the
    // wrapper text. Bytes 1 and 255 give new Uint8Array([1,255]).buffer.
    script.reserve(script.size() + body.size() * 4 + 32);
    script.append("new Uint8Array([");
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i) script += ',';
      script += std::to_string(body[i]);
    }
    script.append("]).buffer");
  }
}

std::string listenScript(std::string_view event, std::uint32_t eventId, const host::EventTarget& target,
                         std::uint32_t handler) {
  // `event` passed the event-name rule, so it is safe inside single quotes.
  std::string script =
      "(function(){var t=window.__internal_unstable_listeners_object_id__;"
      "if(!t){t=Object.create(null);Object.defineProperty(window,'__internal_unstable_listeners_object_id__',"
      "{value:t,configurable:true});}var e=t['";
  script.append(event).append("'];if(!e){e=Object.create(null);t['").append(event).append("']=e;}");
  script.append("Object.defineProperty(e,").append(std::to_string(eventId)).append(",{value:{target:");
  script.append(scriptJson(eventTargetToJson(target))).append(",handlerId:").append(std::to_string(handler));
  script.append("},configurable:true,writable:true});})();");
  return script;
}

// The payload and the ids travel as JSON text rather than as script source: ids 3 and 7 become
// [3,7], and no ids become [].
std::vector<host::WebView::FunctionArgument> deliveryArguments(std::string_view event, std::string payloadJson,
                                                               const std::vector<std::uint32_t>& ids) {
  std::string list = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    list += std::to_string(ids[i]);
  }
  list += ']';
  return {{"e", std::string(event)}, {"p", std::move(payloadJson)}, {"l", std::move(list)}};
}

// Does nothing in a page where the event internals object is not present.
std::string unlistenScript(std::string_view event, std::uint32_t eventId) {
  std::string script = "(function(){var i=window['";
  script.append(kEventInternals).append("'];if(i){i.unregisterListener('").append(event).append("',");
  script.append(std::to_string(eventId)).append(");}})();");
  return script;
}

}  // namespace pelmo::bridge
