/*
 * Sorts the start arguments into options and link candidates, and turns candidates into URLs,
 * dropping those that do not parse.
 */
#include <pelmo/host/command_line.h>

namespace pelmo::host {

CommandLine splitCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  bool optionsEnded = false;
  for (const auto& argument : arguments) {
    // With "-v a -- -b", "-v" is an option while "a" and "-b" are links; the first "--" is
    // dropped, and a lone "-" counts as a link.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      line.options.push_back(argument);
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
