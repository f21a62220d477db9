/*
 * Counts the pixels of a captured picture that match a colour test, and writes the picture out as
 * a PNG.
 */
#include <pelmo/testing/test_host.h>

#include <algorithm>

namespace pelmo::testing {

// The rectangle is clipped to the picture: x = -10 with w = 30 visits columns 0 to 19.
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

bool Snapshot::writePng(const std::string& path) const {
  if (width <= 0 || height <= 0) return false;
  // Cairo wants writable memory and this method is const; the copy must outlive the surface.
  std::vector<std::uint32_t> copy = pixels;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(copy.data()), CAIRO_FORMAT_ARGB32, width, height, width * 4);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

}  // namespace pelmo::testing
