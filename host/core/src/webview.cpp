/*
 * Provides the default function call by writing names, body and values into one script for
 * evaluateScript, whose result it returns.
 */
#include <pelmo/host/webview.h>

#include <pelmo/host/types.h>

namespace pelmo::host {

bool WebView::callFunction(std::string_view body, std::vector<FunctionArgument> arguments) {
  std::string names;
  std::string values;
  for (const auto& [name, value] : arguments) {
    if (!names.empty()) {
      names += ',';
      values += ',';
    }
    names += name;
    if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      values += std::to_string(*number);
    } else {
      // Dumping as JSON quotes and escapes the text; invalid UTF-8 is replaced instead of making
      // dump throw.
      values += Json(std::get<std::string>(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  }
  // Names a and b with the values 7 and "x" give (function(a,b){body})(7,"x");
  std::string script = "(function(";
  script.append(names).append("){").append(body).append("})(").append(values).append(");");
  return evaluateScript(std::move(script));
}

}  // namespace pelmo::host
