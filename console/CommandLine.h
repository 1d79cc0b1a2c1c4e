// The console program's command line. Nothing here opens a port.
#pragma once

#include <string>
#include <vector>

namespace console {

enum class TAction { Run, Help, Version, Check, Refuse };

struct TCommandLine {
  TAction Action = TAction::Run;
  bool Verbose = false; // -v: the event log at info at least
  std::string Refusal;  // the line to print when Action is Refuse
};

// The arguments after the program's name. -h wins over -V, -V over -t.
TCommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The --help text, naming the configuration file it would read.
std::string UsageText(const std::string& configPath, bool configExists);

} // namespace console
