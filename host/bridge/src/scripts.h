#pragma once
// The document-start scripts of every main frame, built once per bridge; only the
// metadata and the zoom script depend on the web view.

#include <string>
#include <string_view>
#include <vector>

#include <pelmo/config/target.h>

namespace pelmo::bridge {

struct ScriptSettings {
  std::string invokeKey;
  std::string osName;
  std::string fetchChannelDataCommand;
  bool freezePrototype = false;
  std::string pathSeparator;
  std::string pathDelimiter;
  std::vector<std::string> serviceScripts;  // registered services' scripts, in order
  config::BridgeTransportRules transport = config::currentTarget().bridgeTransport;
};

// Replaces every occurrence of `placeholder` in `text` by `value`.
std::string fillPlaceholder(std::string text, std::string_view placeholder, std::string_view value);
// A JavaScript string literal (JSON string) of `text`.
std::string scriptString(std::string_view text);

class ScriptSet {
 public:
  explicit ScriptSet(const ScriptSettings& settings);

  std::vector<std::string> forWebview(std::string_view windowLabel, std::string_view webviewLabel,
                                      bool zoomHotkeys) const;

 private:
  std::string bridgeObject_;
  std::string transport_;
  std::string coreBundle_;
  std::vector<std::string> serviceScripts_;
  std::string zoom_;
};

}  // namespace pelmo::bridge
