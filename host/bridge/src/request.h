#pragma once
// Reading one bridge request, from the "ipc" scheme or from the message channel, into the
// transport-neutral form dispatch works on. Pure functions of their input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pelmo/host/page_bridge.h>
#include <pelmo/host/types.h>
#include <pelmo/support/result.h>

namespace pelmo::bridge {

struct BridgeRequest {
  std::string command;
  std::string invokeKey;
  std::string pageUrl;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  host::Body payload;
  host::Headers headers;
  // A message-channel message sent after the "ipc" scheme failed on its page.
  bool schemeBlocked = false;
};

// Parses an "ipc" scheme POST in the fixed order; the error is the text of the 500 reply.
// Moves the body and headers out of `request`.
Result<BridgeRequest> parseIpcRequest(host::IpcRequest& request);

// Parses a message-channel message; `pageUrl` is the web view's current URL. The error is the
// text written to the page's console. Messages in the page transport's own form are read by
// readTransportMessage, all others by parseChannelMessageInFull.
Result<BridgeRequest> parseChannelMessage(std::string_view text, std::string pageUrl);

// Reads the message exactly as the page's transport writes it for a call without options:
// {"cmd":"…","callback":N,"error":N,"payload":…,"options":{"customProtocolIpcBlocked":B},
// "__PELMO_INVOKE_KEY__":"…"} with no blanks, and the command and key in visible ASCII without
// escapes; for a bytes payload the options end in ,"payloadEncoding":"base64"} and the payload
// is the base64 text of the bytes. The envelope is read in place and only the payload becomes a
// value. Gives nothing for any other text; whatever it reads, parseChannelMessageInFull reads
// alike.
std::optional<BridgeRequest> readTransportMessage(std::string_view text);

// Parses any message as a JSON value, then takes its members. With the options member
// "payloadEncoding" set to "base64" the payload is the base64 text of raw bytes.
Result<BridgeRequest> parseChannelMessageInFull(std::string_view text, std::string pageUrl);

// Parses JSON text the way request bodies are parsed: nesting deeper than kMaxJsonDepth is
// refused, and the error is the reader's message without its exception tag.
inline constexpr int kMaxJsonDepth = 512;
Result<host::Json> parseJson(std::string_view text);

// The text of a JSON reader exception without its "[json.exception.<kind>.<n>] " tag.
std::string jsonErrorText(const std::exception& error);

// The lower-case "type/subtype" of a media type, or an empty string when `value` is not one.
std::string mediaTypeEssence(std::string_view value);

// A decimal unsigned 32-bit number, optionally preceded by "+".
bool parseU32(std::string_view text, std::uint32_t& out);

// True when every byte is a tab or visible ASCII (blank included).
bool isVisibleAscii(std::string_view text);

// The command name of an "ipc" URI: its path without the leading "/", percent-decoded,
// with invalid UTF-8 replaced.
std::string commandFromIpcUri(std::string_view uri);

}  // namespace pelmo::bridge
