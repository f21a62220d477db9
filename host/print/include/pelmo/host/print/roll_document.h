#pragma once
// Printer commands and documents cut for a receipt roll.

#include <string>
#include <string_view>

#include <pelmo/support/result.h>

namespace pelmo::host::print {

// The ESC/POS command that opens the cash drawer wired to a receipt printer: ESC p m t1 t2,
// a pulse on the drawer connector's pin 2 (m = 0) or pin 5 (m = 1), on for t1 x 2 ms and off
// for t2 x 2 ms (each 1 to 255 units; times are rounded to whole units).
std::string cashDrawerPulse(int pin, int onMs, int offMs);

struct RollDocument {
  std::string pdf;
  double heightPt = 0;  // the height of its last page
};

// A PDF laid out on a roll page taller than it needs, with its last page cut below the lowest
// mark on it (text, images, lines; a background that fills the page does not count) and the
// page's own bottom margin; pages with nothing on them after it are dropped. Errors when the
// bytes are not a PDF of at least one page.
Result<RollDocument> cutToContent(std::string_view pdf, double bottomMarginPt);

}  // namespace pelmo::host::print
