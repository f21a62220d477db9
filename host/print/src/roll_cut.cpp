#include <pelmo/host/print/roll_cut.h>

#include <cairo-pdf.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace pelmo::host::print {
namespace {

// Where the content ends is read from the page drawn at this resolution, a strip at a time from
// the bottom of what the page's bounding box covers (the box itself counts whole glyph cells,
// several points below the ink).
constexpr double kPixelsPerPoint = 4 * 25.4 / 72;  // 4 pixels a millimetre
constexpr double kStripPt = 72;

struct Image {
  cairo_surface_t* surface = nullptr;
  ~Image() {
    if (surface != nullptr) cairo_surface_destroy(surface);
  }
};

// The page from `top` to `bottom` (points) drawn on white.
void drawStrip(PopplerPage* page, double widthPt, double top, double bottom, Image& image) {
  const int width = std::max(1, static_cast<int>(std::ceil(widthPt * kPixelsPerPoint)));
  const int height = std::max(1, static_cast<int>(std::ceil((bottom - top) * kPixelsPerPoint)));
  image.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_t* cr = cairo_create(image.surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_scale(cr, kPixelsPerPoint, kPixelsPerPoint);
  cairo_translate(cr, 0, -top);
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(image.surface);
}

std::uint32_t pixel(const Image& image, int x, int y) {
  const unsigned char* data = cairo_image_surface_get_data(image.surface);
  const int stride = cairo_image_surface_get_stride(image.surface);
  return reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x] & 0xffffffu;
}

// The lowest point (from the page's top) with anything on it other than the page's background;
// 0 for a page with nothing on it.
double contentBottom(PopplerPage* page, double widthPt, double heightPt) {
  PopplerRectangle box{};
  if (!poppler_page_get_bounding_box(page, &box) || box.y2 <= box.y1) return 0;
  Image corner;
  drawStrip(page, widthPt, heightPt - 1 / kPixelsPerPoint, heightPt, corner);
  const std::uint32_t background = pixel(corner, 0, 0);
  double bottom = std::min(heightPt, box.y2 + 1);
  for (double strip = kStripPt; bottom > 0; strip *= 2) {
    const double top = std::max(0.0, bottom - strip);
    Image image;
    drawStrip(page, widthPt, top, bottom, image);
    const int width = cairo_image_surface_get_width(image.surface);
    for (int y = cairo_image_surface_get_height(image.surface) - 1; y >= 0; --y) {
      for (int x = 0; x < width; ++x) {
        if (pixel(image, x, y) != background) return std::min(bottom, top + (y + 1) / kPixelsPerPoint);
      }
    }
    bottom = top;
  }
  return 0;
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct Document {
  PopplerDocument* document = nullptr;
  std::vector<PopplerPage*> pages;
  ~Document() {
    for (PopplerPage* page : pages) g_object_unref(page);
    if (document != nullptr) g_object_unref(document);
  }
};

}  // namespace

Result<RollDocument> cutToContent(std::string_view pdf, double bottomMarginPt) {
  Document source;
  GBytes* bytes = g_bytes_new(pdf.data(), pdf.size());
  GError* error = nullptr;
  source.document = poppler_document_new_from_bytes(bytes, nullptr, &error);
  g_bytes_unref(bytes);
  if (source.document == nullptr) {
    std::string message = error != nullptr ? error->message : "not a PDF document";
    g_clear_error(&error);
    return fail("the laid-out document cannot be read: " + message);
  }
  const int count = poppler_document_get_n_pages(source.document);
  for (int i = 0; i < count; ++i) source.pages.push_back(poppler_document_get_page(source.document, i));
  if (source.pages.empty()) return fail("the laid-out document has no pages");

  // The last page with anything on it, and how far down its content goes.
  std::size_t last = source.pages.size() - 1;
  double bottom = 0;
  for (;; --last) {
    double width = 0, height = 0;
    poppler_page_get_size(source.pages[last], &width, &height);
    bottom = contentBottom(source.pages[last], width, height);
    if (bottom > 0 || last == 0) break;
  }

  RollDocument cut;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &cut.pdf, 1, 1);
  for (std::size_t i = 0; i <= last; ++i) {
    double width = 0, height = 0;
    poppler_page_get_size(source.pages[i], &width, &height);
    if (i == last) height = std::min(height, std::max(1.0, bottom + bottomMarginPt));
    cut.heightPt = height;
    cairo_pdf_surface_set_size(surface, width, height);
    cairo_t* cr = cairo_create(surface);
    poppler_page_render_for_printing(source.pages[i], cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
  }
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) return fail(std::string("the receipt cannot be cut: ") + cairo_status_to_string(status));
  return cut;
}

}  // namespace pelmo::host::print
