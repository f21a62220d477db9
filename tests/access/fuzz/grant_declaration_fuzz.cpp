// The run-time reader of grant files: any text is read or refused with a text, and what it reads
// builds a permission set whose grants can be written back in the same form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/config/access_policy.h>
#include <pelmo/config/grant_declaration.h>

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto declaration = pelmo::config::parseGrantDeclaration(text);
  if (!declaration) {
    check(!declaration.error().empty());
    return 0;
  }
  for (const auto& grant : declaration->allow) {
    check(!grant.command.empty() && (!grant.windows.empty() || !grant.webviews.empty()));
    auto again = pelmo::config::parseGrantDeclaration("{\"allow\": [" + pelmo::config::grantText(grant) + "]}");
    check(again.ok() && again->allow.size() == 1 && again->allow.front() == grant);
  }
  pelmo::config::PolicyAdditions additions;
  additions.grants = std::move(*declaration);
  additions.movedFrom = "https://app.pelmo.app";
  additions.movedTo = "http://127.0.0.1:5173";
  // Every pattern compiled when read; moved to another origin it still compiles.
  check(pelmo::config::buildAccessPolicy({}, additions).ok());
  return 0;
}
