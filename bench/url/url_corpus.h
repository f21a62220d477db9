#pragma once
// Inputs for the URL benchmark: the web-platform-tests cases and a deterministic set of
// realistic web addresses.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace pelmo::url::bench {

struct Input {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Input> wptInputs();
// `count` addresses from a fixed seed: paths, queries, fragments, credentials, ports,
// non-ASCII hosts, IPv4 and IPv6 hosts, and some relative references against a base.
std::vector<Input> generatedInputs(std::size_t count);

}  // namespace pelmo::url::bench
