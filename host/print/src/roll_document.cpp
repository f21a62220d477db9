#include <pelmo/host/print/roll_document.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <pelmo/process/run.h>

namespace pelmo::host::print {
namespace {

constexpr int kPinTwo = 0;
constexpr int kPinFive = 1;

unsigned char pulseUnits(int milliseconds) { return static_cast<unsigned char>(std::clamp((milliseconds + 1) / 2, 1, 255)); }

constexpr std::string_view kCutterPrefix = "pelmo-roll-cutter: ";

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
  char margin[32];
  std::snprintf(margin, sizeof margin, "%.17g", bottomMarginPt);
  process::RunOptions options;
  options.captureOutput = true;
  options.captureErrors = true;
  options.timeLimit = std::max(limit, std::chrono::milliseconds(1));
  auto ran = process::runToEnd(cutter, {laidOut, cutFile, margin}, options);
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
  std::ifstream in(cutFile, std::ios::binary);
  cut.pdf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad() || cut.pdf.empty()) return fail(failed + "the cut document cannot be read");
  return cut;
}

}  // namespace pelmo::host::print
