#pragma once
// The Content-Security-Policy of a served HTML page: the configured policy with the page's
// hashes and fresh nonces added.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <pelmo/assets/asset_table.h>
#include <pelmo/host/content_scheme.h>

namespace pelmo::host::detail {

// Directive name -> sources, in the map's (name) order.
using PolicyDirectives = std::map<std::string, std::vector<std::string>>;

PolicyDirectives parsePolicy(std::string_view policy);
std::string writePolicy(const PolicyDirectives& directives);

struct ComposedPage {
  std::string header;  // the Content-Security-Policy value
  std::string page;    // the page text with its placeholders replaced by nonces
};

// Adds hashes and nonces to `policy` for `page`. With `modificationDisabled` the page is
// returned unchanged and the policy only rewritten.
ComposedPage composePagePolicy(std::string_view policy, std::string page,
                               const std::vector<assets::CspHash>& hashes,
                               bool modificationDisabled, EntropySource& entropy);

}  // namespace pelmo::host::detail
