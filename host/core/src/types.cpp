/*
 * Searches the headers in list order, so the first of several with the same name wins.
 */
#include <pelmo/host/types.h>

#include <strings.h>

namespace pelmo::host {

const std::string* findHeader(const Headers& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Without the length test, "Content" would match "Content-Type".
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

}  // namespace pelmo::host
