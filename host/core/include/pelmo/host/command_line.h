#pragma once
// The program's command line: its own options, and links handed over by the system (a
// desktop entry starts the program with the link as an argument).

#include <string>
#include <vector>

#include <pelmo/url/url.h>

namespace pelmo::host {

struct CommandLine {
  // Arguments beginning with "-" (a lone "-" excepted), up to a "--", which ends them.
  std::vector<std::string> options;
  // Every other argument, in order.
  std::vector<std::string> links;
};

// `arguments` without the program name.
CommandLine splitCommandLine(const std::vector<std::string>& arguments);

// Each candidate parsed as a WHATWG URL; those that fail are dropped, the rest keep their order.
std::vector<url::Url> parseLinks(const std::vector<std::string>& candidates);

}  // namespace pelmo::host
