// Reading the text a person would read on the screen: tesseract over an
// enlarged crop of a screenshot.
#pragma once

#include "tests/tray/Desktop.h"

#include <filesystem>
#include <string>
#include <vector>

namespace traytest {

struct TWord {
  std::string Text;
  TRect Box; // on the screen
};

struct TTextLine {
  std::vector<TWord> Words;
  std::string Text() const; // the words, one space between them
  TRect Box() const;
};

// The lines of text in that area of the screenshot, top to bottom. The
// enlarged crop that was read is kept as scratch, for a look afterwards.
std::vector<TTextLine> ReadText(const std::filesystem::path& screenshot, TRect area,
                                const std::filesystem::path& scratch);

// The lines' texts, one a line, for failure messages.
std::string Describe(const std::vector<TTextLine>& lines);

} // namespace traytest
