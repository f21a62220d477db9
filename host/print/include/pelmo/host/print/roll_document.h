#pragma once
// Printer commands and documents cut for a receipt roll.

#include <chrono>
#include <cstddef>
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

// The program that cuts the roll's documents, beside the program's executable.
inline constexpr std::string_view kRollCutterName = "pelmo-roll-cutter";

// The largest document, laid out or cut, the roll takes: far more than any receipt or page of
// the till's, with its images.
inline constexpr std::size_t kLargestRollDocument = std::size_t{64} << 20;

// The roll document in the file `path`, at most kLargestRollDocument bytes.
Result<std::string> readRollDocument(const std::string& path);

// `value` with a dot for its decimal point whatever the process's locale (the program runs in
// the shop's, whose numbers may have a comma): as short as reads back the same, or with
// `decimals` digits after the point.
std::string pointsText(double value, int decimals = -1);

// The PDF file `laidOut` cut to its content (roll_cut.h) by the roll cutter `cutter`, a process
// of its own for each document, which must end within `limit`: every font the document embeds
// is read and released there, none in the caller. Blocks: call it on a thread of its own. The
// cut document goes to a file beside `laidOut` for the while, which is gone again on return.
// Errors with the cutter's reason, or when it cannot be started, fails or takes too long.
Result<RollDocument> cutInRollCutter(const std::string& cutter, const std::string& laidOut, double bottomMarginPt,
                                     std::chrono::milliseconds limit);

}  // namespace pelmo::host::print
