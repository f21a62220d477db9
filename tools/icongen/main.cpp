// pelmo_icongen: writes the product mark as a PNG (RGBA, 8 bits per channel, not interlaced).
//
//   pelmo_icongen OUTPUT.png [SIZE]     (SIZE defaults to 1024)
//
// The packaged assets/app-icon.png was made with this tool; the build does not regenerate it.
#include <pelmo/config/app_settings.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pelmo_icongen OUTPUT.png [SIZE]\n");
    return 2;
  }
  const int size = argc == 3 ? std::atoi(argv[2]) : 1024;
  if (size <= 0 || size > 8192) {
    std::fprintf(stderr, "pelmo_icongen: size must be between 1 and 8192\n");
    return 2;
  }
  const pelmo::config::Icon mark = pelmo::config::renderProductMark(size);

  // Cairo keeps premultiplied native-endian ARGB; its PNG writer turns that back into RGBA.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < size; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < size; ++x) {
      const std::uint8_t* p = &mark.rgba[(static_cast<std::size_t>(y) * size + x) * 4];
      const std::uint32_t a = p[3];
      const auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      row[x] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) | premultiply(p[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  const cairo_status_t status = cairo_surface_write_to_png(surface, argv[1]);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "pelmo_icongen: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
