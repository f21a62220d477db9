#include <pelmo/host/print/roll_document.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>

#include <pelmo/process/run.h>

namespace pelmo::host::print {
namespace {

constexpr int kPinTwo = 0;
constexpr int kPinFive = 1;

unsigned char pulseUnits(int milliseconds) { return static_cast<unsigned char>(std::clamp((milliseconds + 1) / 2, 1, 255)); }

constexpr std::string_view kCutterPrefix = "pelmo-roll-cutter: ";
// The cutter answers one line on each stream; more than this is no answer of its.
constexpr std::size_t kLargestAnswer = 4096;

// The reason in the last line the cutter wrote on standard error, without its name.
std::string cutterReason(std::string errors) {
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r')) errors.pop_back();
  if (const auto line = errors.rfind('\n'); line != std::string::npos) errors.erase(0, line + 1);
  if (errors.starts_with(kCutterPrefix)) errors.erase(0, kCutterPrefix.size());
  return errors;
}

}  // namespace

std::string cashDrawerPulse(int pin, int onMs, int offMs) {
  return std::string{'\x1b', 'p', static_cast<char>(pin == 5 ? kPinFive : kPinTwo), static_cast<char>(pulseUnits(onMs)),
                     static_cast<char>(pulseUnits(offMs))};
}

Result<RollDocument> cutInRollCutter(const std::string& cutter, const std::string& laidOut, double bottomMarginPt,
                                     std::chrono::milliseconds limit) {
  const std::string cutFile = laidOut + ".cut";
  process::RunOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  options.captureLimit = kLargestAnswer;
  options.timeLimit = std::max(limit, std::chrono::milliseconds(1));
  auto ran = process::runToEnd(cutter, {laidOut, cutFile, pointsText(bottomMarginPt)}, options);
  struct Removed {
    const std::string& path;
    ~Removed() { std::remove(path.c_str()); }
  } removed{cutFile};

  const std::string failed = "the laid-out document cannot be cut: ";
  if (!ran) return fail(failed + "`" + cutter + "` cannot be started: " + ran.error());
  if (ran->timedOut) return fail(failed + "`" + cutter + "` did not finish in time");
  if (!ran->succeeded()) {
    std::string reason = cutterReason(ran->errors);
    if (reason.empty()) return fail(failed + "`" + cutter + "` ended with status " + std::to_string(ran->status));
    return fail(reason);
  }

  RollDocument cut;
  const std::string& output = ran->output;
  const auto parsed = std::from_chars(output.data(), output.data() + output.size(), cut.heightPt);
  if (parsed.ec != std::errc() || !std::isfinite(cut.heightPt) || cut.heightPt <= 0) {
    return fail(failed + "`" + cutter + "` answered no page height");
  }
  auto pdf = readRollDocument(cutFile);
  if (!pdf || pdf->empty()) return fail(failed + "the cut document " + (pdf ? "is empty" : pdf.error()));
  cut.pdf = std::move(*pdf);
  return cut;
}

Result<std::string> readRollDocument(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("`" + path + "` cannot be opened");
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kLargestRollDocument) {
      return fail("`" + path + "` is larger than " + std::to_string(kLargestRollDocument >> 20) + " MiB");
    }
  }
  if (in.bad()) return fail("`" + path + "` cannot be read");
  return bytes;
}

std::string pointsText(double value, int decimals) {
  char text[64];
  const auto written = decimals < 0 ? std::to_chars(text, text + sizeof text, value)
                                    : std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  return std::string(text, written.ptr);
}

}  // namespace pelmo::host::print
