#include <pelmo/process/os_error.h>

#include <cstring>

namespace pelmo::process {
namespace {

// strerror_r comes in two shapes: the GNU one returns the text, the XSI one fills the buffer.
[[maybe_unused]] const char* describe(const char* gnuResult, const char*) { return gnuResult; }
[[maybe_unused]] const char* describe(int xsiResult, const char* buffer) {
  return xsiResult == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string osErrorText(int errorNumber) {
  char buffer[256] = {};
  const char* description = describe(strerror_r(errorNumber, buffer, sizeof buffer), buffer);
  std::string text(description);
  text += " (os error ";
  text += std::to_string(errorNumber);
  text += ')';
  return text;
}

}  // namespace pelmo::process
