#pragma once
// The test data in tests/data. A file that is missing ends the test that asks for it with a
// message naming the file (GoogleTest reports the exception), instead of handing the test an
// empty text to trip over.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmo::testing {

// The path of `relative` under the test data; throws when there is no such file or folder.
inline std::filesystem::path testDataPath(std::string_view relative) {
  const std::filesystem::path path = std::filesystem::path(PELMO_TESTDATA_DIR) / relative;
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    throw std::runtime_error("test data missing: " + path.string() +
                             " (the suites read the files of tests/data; see tests/data/README.md)");
  }
  return path;
}

// The whole file `relative` of the test data; throws when it is missing or cannot be read.
inline std::string readTestData(std::string_view relative) {
  const std::filesystem::path path = testDataPath(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("test data unreadable: " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace pelmo::testing
