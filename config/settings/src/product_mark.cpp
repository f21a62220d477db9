// The product mark drawn in code: a rounded square with a 135-degree gradient from #6366f1 to
// #8b5cf6 on a transparent background, edges antialiased by 4x4 supersampling.
#include <pelmo/config/app_settings.h>

#include <algorithm>
#include <cmath>

namespace pelmo::config {

namespace {

struct Rgb {
  double r, g, b;
};

constexpr Rgb kGradientStart{0x63, 0x66, 0xf1};
constexpr Rgb kGradientEnd{0x8b, 0x5c, 0xf6};
constexpr int kSamplesPerAxis = 4;
// Proportions of the start page's logo tile: 120 px square with 28 px corners.
constexpr double kCornerRatio = 28.0 / 120.0;
constexpr double kMarginRatio = 1.0 / 16.0;

bool insideRoundedSquare(double x, double y, double left, double top, double side, double radius) {
  const double right = left + side;
  const double bottom = top + side;
  if (x < left || x > right || y < top || y > bottom) return false;
  const double cx = std::clamp(x, left + radius, right - radius);
  const double cy = std::clamp(y, top + radius, bottom - radius);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy <= radius * radius;
}

std::uint8_t channel(double start, double end, double t) {
  return static_cast<std::uint8_t>(std::lround(start + (end - start) * t));
}

}  // namespace

Icon renderProductMark(int size) {
  Icon icon{size, size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * 4, 0)};
  if (size <= 0) return Icon{};
  const double margin = size * kMarginRatio;
  const double side = size - 2 * margin;
  const double radius = side * kCornerRatio;
  constexpr int kSamples = kSamplesPerAxis * kSamplesPerAxis;

  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      int covered = 0;
      for (int sy = 0; sy < kSamplesPerAxis; ++sy) {
        for (int sx = 0; sx < kSamplesPerAxis; ++sx) {
          const double x = px + (sx + 0.5) / kSamplesPerAxis;
          const double y = py + (sy + 0.5) / kSamplesPerAxis;
          if (insideRoundedSquare(x, y, margin, margin, side, radius)) ++covered;
        }
      }
      if (covered == 0) continue;
      // Along the 135-degree gradient line: 0 at the top-left corner, 1 at the bottom-right.
      const double cx = px + 0.5 - margin;
      const double cy = py + 0.5 - margin;
      const double t = std::clamp((cx + cy) / (2 * side), 0.0, 1.0);
      std::uint8_t* p = &icon.rgba[(static_cast<std::size_t>(py) * size + px) * 4];
      p[0] = channel(kGradientStart.r, kGradientEnd.r, t);
      p[1] = channel(kGradientStart.g, kGradientEnd.g, t);
      p[2] = channel(kGradientStart.b, kGradientEnd.b, t);
      p[3] = static_cast<std::uint8_t>((covered * 255 + kSamples / 2) / kSamples);
    }
  }
  return icon;
}

}  // namespace pelmo::config
