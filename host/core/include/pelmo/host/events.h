#pragma once
// Page event targets.

#include <string>

namespace pelmo::host {

struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for AnyLabel, Window, Webview, WebviewWindow

  static EventTarget any() { return {}; }
};

}  // namespace pelmo::host
