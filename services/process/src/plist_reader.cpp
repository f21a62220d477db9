/*
 * Reads one top-level string from an in-memory property list; empty or oversized data, unparsable
 * bytes, a root that is not a dictionary, a missing key and a value of another type all end as
 * nullopt.
 */
#include <pelmo/process_service/plist_reader.h>

#include <cstdint>

#include <plist/plist.h>

namespace pelmo::process_service {

std::optional<std::string> stringFromPropertyList(std::string_view data, const std::string& key) {
  if (data.empty() || data.size() > kMaxPropertyListBytes) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
  std::optional<std::string> value;
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t item = plist_dict_get_item(root, key.c_str());
    if (item && plist_get_node_type(item) == PLIST_STRING) {
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(item, &length);
      // The pointer belongs to the parsed tree, so the text is copied before plist_free.
      if (text) value.emplace(text, static_cast<std::size_t>(length));
    }
  }
  plist_free(root);
  return value;
}

}  // namespace pelmo::process_service
