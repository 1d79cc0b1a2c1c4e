#include "tests/tray/Image.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>

namespace traytest {
namespace {

// A PAM header: P7, then NAME VALUE lines up to ENDHDR.
std::size_t ParsePamHeader(const std::string& data, TImage& image, int& depth) {
  const std::size_t end = data.find("ENDHDR\n");
  if (!data.starts_with("P7\n") || end == std::string::npos)
    throw std::runtime_error("not a PAM image");
  std::istringstream header(data.substr(3, end - 3));
  std::string name;
  int maxValue = 0;
  while (header >> name) {
    if (name == "WIDTH")
      header >> image.Width;
    else if (name == "HEIGHT")
      header >> image.Height;
    else if (name == "DEPTH")
      header >> depth;
    else if (name == "MAXVAL")
      header >> maxValue;
    else
      header.ignore(1 << 16, '\n');
  }
  if (depth != 4 || maxValue != 255 || image.Width <= 0 || image.Height <= 0)
    throw std::runtime_error("unexpected PAM image: depth " + std::to_string(depth));
  return end + 7;
}

bool SameColour(const TPixel& a, const TPixel& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool MatchesAt(const TImage& image, const TImage& pattern, int left, int top) {
  for (int y = 0; y < pattern.Height; ++y) {
    for (int x = 0; x < pattern.Width; ++x) {
      const TPixel& wanted = pattern.At(x, y);
      if (wanted[3] < 128) continue; // transparent: the menu shows through
      if (!SameColour(image.At(left + x, top + y), wanted)) return false;
    }
  }
  return true;
}

TRect Clip(TRect area, const TImage& image) {
  const int x0 = std::max(area.X, 0);
  const int y0 = std::max(area.Y, 0);
  const int x1 = std::min(area.Right(), image.Width);
  const int y1 = std::min(area.Bottom(), image.Height);
  return {x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
}

TPixel MostCommon(const TImage& image, TRect area) {
  std::map<TPixel, int> counts;
  for (int y = area.Y; y < area.Bottom(); ++y)
    for (int x = area.X; x < area.Right(); ++x) ++counts[image.At(x, y)];
  return std::max_element(counts.begin(), counts.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; })
      ->first;
}

} // namespace

TImage LoadImage(const std::filesystem::path& path, const std::optional<TRect>& area) {
  std::vector<std::string> argv{"convert", path.string()};
  if (area) {
    argv.insert(argv.end(), {"-crop",
                             std::to_string(area->Width) + "x" + std::to_string(area->Height) +
                                 "+" + std::to_string(area->X) + "+" + std::to_string(area->Y),
                             "+repage"});
  }
  argv.insert(argv.end(), {"-alpha", "on", "-depth", "8", "pam:-"});
  const TCommandResult result = RunCommand(argv, WithEnvironment({}), ToolTimeout);
  if (!result.Ok()) throw std::runtime_error("convert " + path.string() + ": " + result.Describe());
  TImage image;
  int depth = 0;
  const std::size_t start = ParsePamHeader(result.Stdout, image, depth);
  const std::size_t count =
      static_cast<std::size_t>(image.Width) * static_cast<std::size_t>(image.Height);
  if (result.Stdout.size() < start + count * 4) throw std::runtime_error("short PAM image");
  image.Pixels.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t c = 0; c < 4; ++c)
      image.Pixels[i][c] = static_cast<std::uint8_t>(result.Stdout[start + i * 4 + c]);
  return image;
}

std::optional<std::pair<int, int>> FindImage(const TImage& image, const TImage& pattern,
                                             TRect area) {
  const TRect within = Clip(area, image);
  for (int top = within.Y; top + pattern.Height <= within.Bottom(); ++top) {
    for (int left = within.X; left + pattern.Width <= within.Right(); ++left) {
      if (MatchesAt(image, pattern, left, top)) return std::make_pair(left, top);
    }
  }
  return std::nullopt;
}

std::vector<int> HorizontalLines(const TImage& image, TRect area) {
  const TRect within = Clip(area, image);
  std::vector<int> rows;
  if (within.Width == 0 || within.Height == 0) return rows;
  const TPixel background = MostCommon(image, within);
  for (int y = within.Y; y < within.Bottom(); ++y) {
    // The longest run of one colour other than the background.
    int best = 0;
    int run = 0;
    for (int x = within.X; x < within.Right(); ++x) {
      const TPixel& pixel = image.At(x, y);
      const bool continues = x > within.X && SameColour(pixel, image.At(x - 1, y));
      run = SameColour(pixel, background) ? 0 : (continues ? run + 1 : 1);
      best = std::max(best, run);
    }
    if (best * 5 >= within.Width * 4) rows.push_back(y);
  }
  return rows;
}

} // namespace traytest
