// Pixels of screenshots and of the program's own images, read through
// ImageMagick, and the few things the tests look for in them.
#pragma once

#include "tests/tray/Desktop.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace traytest {

using TPixel = std::array<std::uint8_t, 4>; // RGBA

struct TImage {
  int Width = 0;
  int Height = 0;
  std::vector<TPixel> Pixels; // row by row

  const TPixel& At(int x, int y) const {
    return Pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(Width) +
                  static_cast<std::size_t>(x)];
  }
};

// Any image file ImageMagick reads (PNG, XPM...), or the given area of it.
TImage LoadImage(const std::filesystem::path& path,
                 const std::optional<TRect>& area = std::nullopt);

// Where the pattern's opaque pixels appear exactly within the area; none when
// they do not. Positions are the pattern's top-left corner.
std::optional<std::pair<int, int>> FindImage(const TImage& image, const TImage& pattern,
                                             TRect area);

// The rows of the area that one line crosses, of one colour unlike the most
// common one, over at least 80 % of the area's width.
std::vector<int> HorizontalLines(const TImage& image, TRect area);

} // namespace traytest
