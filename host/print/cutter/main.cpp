// pelmo-roll-cutter LAID-OUT.pdf CUT.pdf BOTTOM-MARGIN-PT
// Cuts a document laid out on a roll page taller than it needs to its content (roll_cut.h),
// writes the cut document to CUT.pdf (a new file, the owner's alone) and the height of its last
// page in points, one line, on standard output.
//
// The program runs it for each document it prints rather than cutting in its own process: the
// fonts each laid-out document embeds (whole font files, about 1.5 MB a receipt) are kept by
// the renderer's font caches, which are process-wide and hold hundreds of fonts, so a till
// that cut every receipt itself grew by tens of megabytes over a shift. Here they end with the
// process. On failure it ends with status 1 and one line "pelmo-roll-cutter: <reason>" on
// standard error.

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

#include <pelmo/host/print/roll_cut.h>

namespace {

namespace print = pelmo::host::print;

constexpr double kLargestMarginPt = 1000;

int failWith(const std::string& reason) {
  std::fprintf(stderr, "pelmo-roll-cutter: %s\n", reason.c_str());
  return 1;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pelmo-roll-cutter LAID-OUT.pdf CUT.pdf BOTTOM-MARGIN-PT\n");
    return 2;
  }
  const std::string_view marginText = argv[3];
  double margin = 0;
  const auto parsed = std::from_chars(marginText.data(), marginText.data() + marginText.size(), margin);
  if (parsed.ec != std::errc() || parsed.ptr != marginText.data() + marginText.size() || !std::isfinite(margin) ||
      margin < 0 || margin > kLargestMarginPt) {
    return failWith("the bottom margin `" + std::string(marginText) + "` is not a length in points");
  }

  const auto pdf = print::readRollDocument(argv[1]);
  if (!pdf) return failWith("the laid-out document cannot be read: " + pdf.error());

  auto cut = print::cutToContent(*pdf, margin);
  if (!cut) return failWith(cut.error());
  if (cut->pdf.size() > print::kLargestRollDocument) {
    return failWith("the cut document is larger than " + std::to_string(print::kLargestRollDocument >> 20) + " MiB");
  }

  const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0 || !writeAll(out, cut->pdf) || ::close(out) != 0) {
    return failWith("the cut document cannot be written to `" + std::string(argv[2]) + "`");
  }
  std::printf("%s\n", print::pointsText(cut->heightPt).c_str());
  return std::fflush(stdout) == 0 ? 0 : 1;
}
