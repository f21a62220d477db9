// The shop's settings reader over arbitrary bytes: it never crashes, answers faults only at
// places inside the text, and reads as JSON only what nlohmann's parser also reads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <pelmo/config/managed_settings.h>
#include <pelmo/json/located_read.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  pelmo::config::DeploymentSettings values;
  std::vector<std::string> sources;
  const auto errors = pelmo::config::readSettingsText(text, "fuzz.json", values, sources);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  for (const auto& error : errors) {
    if (error.at && (error.at->line < 1 || error.at->line > lines || error.at->column < 1 || error.at->column > size + 1)) {
      std::fprintf(stderr, "a fault outside the text: %s\n", error.text().c_str());
      std::abort();
    }
  }
  if (std::holds_alternative<pelmo::json::LocatedValue>(pelmo::json::readLocated(text))) {
    std::string_view json = text;
    if (json.starts_with("\xEF\xBB\xBF")) json.remove_prefix(3);
    if (!nlohmann::json::accept(json.begin(), json.end())) {
      std::fprintf(stderr, "read as JSON, refused by nlohmann\n");
      std::abort();
    }
  }
  return 0;
}
