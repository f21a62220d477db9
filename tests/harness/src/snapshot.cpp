#include <pelmo/testing/test_host.h>

#include <algorithm>

namespace pelmo::testing {

int Snapshot::count(int x, int y, int w, int h, const std::function<bool(int, int, int)>& match) const {
  int found = 0;
  for (int row = std::max(0, y); row < std::min(height, y + h); ++row) {
    for (int column = std::max(0, x); column < std::min(width, x + w); ++column) {
      std::uint32_t pixel = at(column, row);
      if (match(red(pixel), green(pixel), blue(pixel))) ++found;
    }
  }
  return found;
}

}  // namespace pelmo::testing
