#pragma once
// The program's command line: its own options, and links handed over by the system (a
// desktop entry starts the program with the link as an argument).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/url/url.h>

namespace pelmo::host {

struct CommandLine {
  // Arguments beginning with "-" (a lone "-" excepted), up to a "--", which ends them; an
  // option of `optionsWithValues` keeps the argument after it as its value, right behind it.
  std::vector<std::string> options;
  // Every other argument, in order.
  std::vector<std::string> links;
};

// `arguments` without the program name. `optionsWithValues`: the options written "--name VALUE"
// (config::optionsWithValues; none outside a development build).
CommandLine splitCommandLine(const std::vector<std::string>& arguments,
                             std::span<const std::string_view> optionsWithValues = {});

// Each candidate parsed as a WHATWG URL; those that fail are dropped, the rest keep their order.
std::vector<url::Url> parseLinks(const std::vector<std::string>& candidates);

}  // namespace pelmo::host
