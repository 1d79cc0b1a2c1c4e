// How figures are printed: one line each, with its goal, the forwarder's
// figure for the same load and the share of it, and what the CPUs did.
#pragma once

#include <optional>
#include <string>

namespace bench {

struct TCpuShares;

struct TFigure {
  std::string Label; // the case and what is measured
  std::string Value;
  std::string Goal; // empty: none
  std::optional<bool> Met;
  std::string Versus; // the forwarder's figure, and ours as a share of it
  std::string Note;
};

void PrintHeading(const std::string& text);
void PrintFigure(const TFigure& figure);
void PrintNote(const std::string& text);

// "1.234 M msg/s"
std::string Rate(double perSecond, const std::string& unit);
std::string Micros(double us);
std::string Bytes(double bytes);
std::string SecondsText(double seconds);
// "47%"
std::string Percent(double share);
// "server 99%, bench 71%, other 2%": shares of one CPU.
std::string CpuNote(const std::string& target, const TCpuShares& shares);
// The same for two processes: "A 98%, B 77%, bench 24%, other 0%".
std::string CpuNote(const std::string& target, const std::string& second, const TCpuShares& shares);
// Other processes took more than this of a CPU: the figure is suspect.
inline constexpr double BusyMachineShare = 0.15;

} // namespace bench
