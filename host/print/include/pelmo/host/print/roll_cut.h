#pragma once
// Cutting a document laid out for a receipt roll to its content, with poppler and cairo. Only
// the roll cutter (pelmo-roll-cutter) links it: the program runs the cutter for each document
// (roll_document.h), since the fonts a document embeds stay alive in the renderer's
// process-wide font caches long after the document is gone.

#include <string_view>

#include <pelmo/host/print/roll_document.h>
#include <pelmo/support/result.h>

namespace pelmo::host::print {

// A PDF laid out on a roll page taller than it needs, with its last page cut below the lowest
// mark on it (text, images, lines; a background that fills the page does not count) and the
// page's own bottom margin; pages with nothing on them after it are dropped. Errors when the
// bytes are not a PDF of at least one page.
Result<RollDocument> cutToContent(std::string_view pdf, double bottomMarginPt);

}  // namespace pelmo::host::print
