// pelmo_icongen: writes the product mark as a PNG (RGBA, 8 bits per channel, not interlaced),
// or scales a PNG down to the sizes of an icon theme.
//
//   pelmo_icongen OUTPUT.png [SIZE]              (SIZE defaults to 1024)
//   pelmo_icongen --scale INPUT.png OUTPUT.png SIZE
//
// The packaged assets/app-icon.png was made with the first form; the build does not
// regenerate it. The build makes the installed icons from it with the second.
#include <pelmo/config/app_settings.h>

#include <cairo.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int writePng(cairo_surface_t* surface, const char* path) {
  const cairo_status_t status = cairo_surface_write_to_png(surface, path);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "pelmo_icongen: %s\n", cairo_status_to_string(status));
    return 1;
  }
  return 0;
}

// Scales the whole input to SIZE x SIZE with cairo's filter for good downscaling.
int scale(const char* input, const char* output, int size) {
  cairo_surface_t* source = cairo_image_surface_create_from_png(input);
  if (cairo_surface_status(source) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "pelmo_icongen: %s: %s\n", input, cairo_status_to_string(cairo_surface_status(source)));
    cairo_surface_destroy(source);
    return 1;
  }
  const int width = cairo_image_surface_get_width(source);
  const int height = cairo_image_surface_get_height(source);
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(target);
  cairo_scale(cr, static_cast<double>(size) / width, static_cast<double>(size) / height);
  cairo_set_source_surface(cr, source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(source);
  return writePng(target, output);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--scale") {
    const int size = std::atoi(argv[4]);
    if (size <= 0 || size > 8192) {
      std::fprintf(stderr, "pelmo_icongen: size must be between 1 and 8192\n");
      return 2;
    }
    return scale(argv[2], argv[3], size);
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: pelmo_icongen OUTPUT.png [SIZE]\n       pelmo_icongen --scale INPUT.png OUTPUT.png SIZE\n");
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
  return writePng(surface, argv[1]);
}
