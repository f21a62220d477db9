#include <pelmo/host/command_line.h>

#include <algorithm>

namespace pelmo::host {

CommandLine splitCommandLine(const std::vector<std::string>& arguments,
                             std::span<const std::string_view> optionsWithValues) {
  CommandLine line;
  bool optionsEnded = false;
  bool valueNext = false;
  for (const auto& argument : arguments) {
    if (valueNext) {
      line.options.push_back(argument);
      valueNext = false;
    } else if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      line.options.push_back(argument);
      valueNext = std::find(optionsWithValues.begin(), optionsWithValues.end(), argument) != optionsWithValues.end();
    } else {
      line.links.push_back(argument);
    }
  }
  return line;
}

std::vector<url::Url> parseLinks(const std::vector<std::string>& candidates) {
  std::vector<url::Url> links;
  for (const auto& candidate : candidates) {
    if (auto parsed = url::Url::parse(candidate)) links.push_back(std::move(*parsed));
  }
  return links;
}

}  // namespace pelmo::host
