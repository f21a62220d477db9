#pragma once
// Page events on the host side: the event-name rule, targets, the listener registry and the
// scripts that register, deliver and unregister listeners in a page.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/host/events.h>
#include <pelmo/host/types.h>
#include <pelmo/host/webview.h>
#include <pelmo/support/result.h>

namespace pelmo::bridge {

inline constexpr std::string_view kEventNameError =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

bool isValidEventName(std::string_view name);

// {"kind": "...", "label": "..."}; the error is the JSON reader's style of message.
Result<host::EventTarget> parseEventTarget(const host::Json& value);
host::Json eventTargetToJson(const host::EventTarget& target);

// Whether an event emitted to `emitted` reaches a listener registered for `listened`.
bool targetMatches(const host::EventTarget& listened, const host::EventTarget& emitted);

struct Listener {
  std::uint32_t eventId = 0;
  std::string event;
  host::EventTarget target;
  std::uint32_t handler = 0;
  std::weak_ptr<host::WebView> webview;
  const host::WebView* owner = nullptr;  // identity of the web view, for removal
};

// Host-side listener records; any thread.
class ListenerRegistry {
 public:
  std::uint32_t add(std::string event, host::EventTarget target, std::uint32_t handler,
                    const std::shared_ptr<host::WebView>& webview);
  // Removes the listener `eventId` of `event` in `webview`; false when there was none.
  bool remove(std::string_view event, std::uint32_t eventId, const host::WebView* webview);
  void removeWebview(const host::WebView* webview);

  struct Delivery {
    std::shared_ptr<host::WebView> webview;
    std::vector<std::uint32_t> eventIds;
  };
  // The listeners of `event` whose target matches, grouped by live web view.
  std::vector<Delivery> collect(std::string_view event, const host::EventTarget& target) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::uint32_t nextId_ = 0;
  std::multimap<std::string, Listener, std::less<>> listeners_;
};

// The script that records a listener in the page's listener table.
std::string listenScript(std::string_view event, std::uint32_t eventId, const host::EventTarget& target,
                         std::uint32_t handler);
// The body of the function that hands one event to the page's delivery function, and its
// arguments: the event's name, the payload's JSON text and the listeners' ids. The body's text
// never changes, so the engine compiles it once, where a script carrying the payload would be
// compiled anew for every event.
inline constexpr std::string_view kDeliveryFunction =
    "var f=window['__internal_unstable_listeners_function_id__'];if(f){f({event:e,payload:JSON.parse(p)},JSON.parse(l));}";
std::vector<host::WebView::FunctionArgument> deliveryArguments(std::string_view event, std::string payloadJson,
                                                               const std::vector<std::uint32_t>& ids);
// The script that unregisters a listener's callback in the page.
std::string unlistenScript(std::string_view event, std::uint32_t eventId);

// The JSON text of a value, as a reply body or inside a page script: invalid UTF-8 replaced,
// never throws.
std::string scriptJson(const host::Json& value);
// A JSON text written as a script expression with the same value. In an object literal a
// member named "__proto__" sets the object's prototype instead of becoming a member, so such
// names are written as computed names, which keep them own members as JSON.parse does.
void appendScriptLiteral(std::string& script, std::string_view json);
// A reply body written as a script expression: JSON text as its literal, bytes as an
// ArrayBuffer made from base64 text by the engine's decoder, or from the byte values.
void appendValueScript(std::string& script, bool json, const host::Bytes& body, bool bytesAsBase64);

}  // namespace pelmo::bridge
