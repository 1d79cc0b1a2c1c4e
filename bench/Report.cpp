#include "bench/Report.h"

#include "bench/Measure.h"

#include <cstdio>

namespace bench {
namespace {

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

} // namespace

void PrintHeading(const std::string& text) { std::printf("\n%s\n", text.c_str()); }

void PrintNote(const std::string& text) { std::printf("  %s\n", text.c_str()); }

void PrintFigure(const TFigure& figure) {
  std::string goal;
  if (!figure.Goal.empty()) {
    goal = "goal " + figure.Goal;
    if (figure.Met) goal += *figure.Met ? " (met)" : " (NOT met)";
  }
  std::printf("  %-30s %16s   %-28s %s%s%s\n", figure.Label.c_str(), figure.Value.c_str(),
              goal.c_str(), figure.Versus.c_str(), figure.Versus.empty() ? "" : "; ",
              figure.Note.c_str());
  std::fflush(stdout);
}

std::string Rate(double perSecond, const std::string& unit) {
  if (perSecond >= 1e6) return Format("%.3f M ", perSecond / 1e6) + unit;
  if (perSecond >= 1e3) return Format("%.1f k ", perSecond / 1e3) + unit;
  return Format("%.0f ", perSecond) + unit;
}

std::string Micros(double us) {
  if (us >= 1000) return Format("%.2f ms", us / 1000);
  return Format("%.0f us", us);
}

std::string Bytes(double bytes) {
  if (bytes >= 10 * 1024) return Format("%.1f KiB", bytes / 1024);
  return Format("%.0f B", bytes);
}

std::string SecondsText(double seconds) { return Format("%.2f s", seconds); }

std::string Percent(double share) { return Format("%.0f%%", share * 100); }

std::string CpuNote(const std::string& target, const TCpuShares& shares) {
  return CpuNote(target, "", shares);
}

std::string CpuNote(const std::string& target, const std::string& second,
                    const TCpuShares& shares) {
  std::string note = target + " " + Percent(shares.Target);
  if (!second.empty()) note += ", " + second + " " + Percent(shares.Second);
  note += ", bench " + Percent(shares.Bench) + ", other " + Percent(shares.Other);
  if (shares.Steal >= 0.01) note += ", steal " + Percent(shares.Steal);
  if (shares.Other + shares.Steal > BusyMachineShare) note += " (BUSY MACHINE)";
  return note;
}

} // namespace bench
