/*
 * Reads and writes whole files for the minisign tests and locates their data. Binary streams keep
 * line ends and all other bytes unchanged.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <pelmo/testing/test_data.h>

namespace pelmo::test {

// A file that cannot be opened reads as an empty string, so callers see a wrong path only as
// missing content.
inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::string text = readText(path);
  return {text.begin(), text.end()};
}

inline void writeText(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::filesystem::path minisignData() { return pelmo::testing::testDataPath("minisign"); }

}  // namespace pelmo::test
