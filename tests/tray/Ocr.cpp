#include "tests/tray/Ocr.h"

#include <algorithm>
#include <map>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace traytest {
namespace {

// Small screen fonts read far better four times larger, in black and white,
// with a margin and without the frame of the window they are in.
constexpr int Scale = 4;
constexpr int Margin = 40;
constexpr int Frame = 2;

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  return fields;
}

// Tesseract's TSV: level page block par line word left top width height conf text.
std::vector<TTextLine> ParseTsv(const std::string& tsv, TRect area) {
  std::map<std::tuple<int, int, int>, TTextLine> lines;
  std::stringstream in(tsv);
  std::string row;
  std::getline(in, row); // the header
  while (std::getline(in, row)) {
    const std::vector<std::string> f = SplitTabs(row);
    if (f.size() < 12 || f[0] != "5" || f[11].find_first_not_of(' ') == std::string::npos) continue;
    const auto toScreen = [](const std::string& v, int origin) {
      return origin + Frame + (std::stoi(v) - Margin) / Scale;
    };
    TWord word{f[11],
               {toScreen(f[6], area.X), toScreen(f[7], area.Y), std::stoi(f[8]) / Scale,
                std::stoi(f[9]) / Scale}};
    lines[{std::stoi(f[2]), std::stoi(f[3]), std::stoi(f[4])}].Words.push_back(word);
  }
  std::vector<TTextLine> result;
  for (auto& [key, line] : lines) result.push_back(line);
  std::sort(result.begin(), result.end(),
            [](const TTextLine& a, const TTextLine& b) { return a.Box().Y < b.Box().Y; });
  return result;
}

} // namespace

std::string TTextLine::Text() const {
  std::string text;
  for (const TWord& word : Words) text += (text.empty() ? "" : " ") + word.Text;
  return text;
}

TRect TTextLine::Box() const {
  if (Words.empty()) return {};
  int x0 = Words.front().Box.X, y0 = Words.front().Box.Y;
  int x1 = Words.front().Box.Right(), y1 = Words.front().Box.Bottom();
  for (const TWord& word : Words) {
    x0 = std::min(x0, word.Box.X);
    y0 = std::min(y0, word.Box.Y);
    x1 = std::max(x1, word.Box.Right());
    y1 = std::max(y1, word.Box.Bottom());
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

std::vector<TTextLine> ReadText(const std::filesystem::path& screenshot, TRect area,
                                const std::filesystem::path& scratch) {
  const std::string geometry = std::to_string(area.Width) + "x" + std::to_string(area.Height) +
                               "+" + std::to_string(area.X) + "+" + std::to_string(area.Y);
  const std::string frame = std::to_string(Frame);
  const TCommandResult enlarged = RunCommand(
      {"convert", screenshot.string(), "-crop", geometry, "+repage", "-shave", frame + "x" + frame,
       "-colorspace", "Gray", "-resize", std::to_string(Scale * 100) + "%", "-threshold", "50%",
       "-bordercolor", "white", "-border", std::to_string(Margin), scratch.string()},
      WithEnvironment({}), ToolTimeout);
  if (!enlarged.Ok()) throw std::runtime_error("convert for OCR: " + enlarged.Describe());
  // Sparse text: a dialog's message and its button are far apart.
  const TCommandResult read = RunCommand({"tesseract", scratch.string(), "-", "--psm", "11", "tsv"},
                                         WithEnvironment({"OMP_THREAD_LIMIT=1"}), 30s);
  if (!read.Ok()) throw std::runtime_error("tesseract: " + read.Describe());
  return ParseTsv(read.Stdout, area);
}

std::string Describe(const std::vector<TTextLine>& lines) {
  std::string text;
  for (const TTextLine& line : lines) text += "  \"" + line.Text() + "\"\n";
  return text.empty() ? "  (no text)\n" : text;
}

} // namespace traytest
