// What the install helper reads from packages and the package database, and the helper's
// record the program reads: dependency fields, status lines, versions, the record's JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <pelmo/update/deb_control.h>
#include <pelmo/update/helper_record.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  namespace deb = pelmo::update::deb;
  const auto installed = deb::parseStatusLines(text);
  if (auto depends = deb::parseDependencyField(text)) (void)deb::unmetDependencies(*depends, installed, "amd64");
  const auto half = text.substr(0, size / 2);
  const auto rest = text.substr(size / 2);
  const int order = deb::compareVersions(half, rest);
  const int reverse = deb::compareVersions(rest, half);
  if ((order > 0) != (reverse < 0) || (order == 0) != (reverse == 0)) __builtin_trap();
  if (auto record = pelmo::update::parseHelperRecord(text)) (void)pelmo::update::helperRecordText(*record);
  return 0;
}
