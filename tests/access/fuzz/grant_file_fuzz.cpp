// The reader of grants files (a development build's PELMO_DEV_GRANTS): any text is read or
// refused with a placed text, and what it reads builds a permission set whose grants can be
// written back in the same form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <pelmo/config/deployment_grants.h>

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<pelmo::json::LocatedError> errors;
  auto declaration = pelmo::config::readGrantDeclarations(text, errors);
  for (const auto& error : errors) check(!error.message.empty() && error.at.line >= 1 && error.at.column >= 1);
  for (const auto& grant : declaration.allow) {
    check(!grant.command.empty() && (!grant.windows.empty() || !grant.webviews.empty()));
    std::vector<pelmo::json::LocatedError> again;
    auto reread = pelmo::config::readGrantDeclarations("{\"allow\": [" + pelmo::config::grantText(grant) + "]}", again);
    check(again.empty() && reread.allow.size() == 1 && reread.allow.front() == grant);
  }
  pelmo::config::PolicyAdditions additions;
  additions.grants = std::move(declaration);
  additions.movedFrom = "https://app.pelmo.app";
  additions.movedTo = "http://127.0.0.1:5173";
  // Every pattern compiled when read; moved to another origin it still compiles.
  check(pelmo::config::buildAccessPolicy({}, additions).ok());
  return 0;
}
