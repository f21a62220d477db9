#pragma once
// The page bridge: the scripts every main frame gets at document start, the "ipc" scheme
// request hook, the message-channel handler, dispatch with admission, events, channels and
// resource ids. The platform backend creates one with makePageBridge and calls it through
// host::PageBridge on the main thread.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/app_settings.h>
#include <pelmo/config/target.h>
#include <pelmo/host/app.h>
#include <pelmo/host/builder.h>
#include <pelmo/host/command_table.h>
#include <pelmo/host/page_bridge.h>
#include <pelmo/host/service.h>

namespace pelmo::bridge {

// The scheme of the request transport; the backend registers it on every web view as
// secure and CORS-enabled and hands its requests to PageBridge::handleIpcRequest.
inline constexpr std::string_view kIpcScheme = "ipc";
// The script message handler the backend registers for the message channel
// (window.webkit.messageHandlers.pelmoIpc); its messages go to handleChannelMessage.
inline constexpr std::string_view kMessageHandlerName = "pelmoIpc";

// Reserved page-facing names, fixed for every build (the web application uses them).
inline constexpr std::string_view kBridgeObject = "__PELMO__";
inline constexpr std::string_view kInHostFlag = "isPelmo";
inline constexpr std::string_view kEventInternals = "__PELMO_EVENT_INTERNALS__";
inline constexpr std::string_view kPatternProperty = "__PELMO_PATTERN__";
inline constexpr std::string_view kSerializeKey = "__PELMO_TO_IPC__";
inline constexpr std::string_view kChannelKeyProperty = "__PELMO_INVOKE_KEY__";
inline constexpr std::string_view kCallbackHeader = "Pelmo-Callback";
inline constexpr std::string_view kErrorHeader = "Pelmo-Error";
inline constexpr std::string_view kInvokeKeyHeader = "Pelmo-Invoke-Key";
inline constexpr std::string_view kReplyStatusHeader = "Pelmo-Response";
inline constexpr std::string_view kChannelIdHeader = "Pelmo-Channel-Id";
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:bridge|fetch_channel_data";

struct BridgeSetup {
  std::string invokeKey;                       // HostBuilder::invokeKey()
  host::App* app = nullptr;                    // non-null; outlives the bridge
  std::vector<host::Service*> services;        // registration order; owned by the host
  host::CommandHandler commandHandler;         // the program's own commands
  std::shared_ptr<const config::AccessPolicy> policy;
  config::AppSettings settings;
  // Packaged content: pages of this scheme and host are local.
  std::string contentScheme = "pelmo-app";
  std::string contentHost = "localhost";
  // The configured content URL (empty: none); pages of its scheme, host and port are local.
  std::string contentUrl;
  // Further custom schemes the host serves pages from (pages of these are local).
  // The "ipc" scheme is never one of them.
  std::vector<std::string> customSchemes;
  std::string osName = "linux";                // config::currentTarget().platform
  std::string pathSeparator = "/";             // config::currentTarget().pathSeparator
  std::string pathDelimiter = ":";             // config::currentTarget().pathDelimiter
  // Which path carries each call and each answer.
  config::BridgeTransportRules transport = config::currentTarget().bridgeTransport;
  // A line on standard error for every call (a development build's PELMO_TRACE=1; trace.h).
  bool trace = false;
};

std::unique_ptr<host::PageBridge> makePageBridge(BridgeSetup setup);

// The commands the bridge answers itself (events, resource ids, printing), with their types,
// for the command reference. The channel-data fetch is the bridge's own and not among them.
const std::vector<host::CommandDescription>& builtInCommands();

}  // namespace pelmo::bridge
