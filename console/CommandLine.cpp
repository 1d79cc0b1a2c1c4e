#include "console/CommandLine.h"

#include <algorithm>

namespace console {
namespace {

struct TOption {
  const char* Short;
  const char* Long;
  TAction Action;
};

constexpr TOption Options[] = {
    {"-h", "--help", TAction::Help},
    {"-V", "--version", TAction::Version},
    {"-t", "--check", TAction::Check},
};

// Lower is stronger.
int Rank(TAction action) {
  switch (action) {
  case TAction::Help:
    return 0;
  case TAction::Version:
    return 1;
  case TAction::Check:
    return 2;
  default:
    return 3;
  }
}

TCommandLine Refuse(const std::string& what) {
  TCommandLine line;
  line.Action = TAction::Refuse;
  line.Refusal = "ZorvikConsole: " + what + " (try --help)";
  return line;
}

} // namespace

TCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  TCommandLine line;
  for (const std::string& argument : arguments) {
    if (argument == "-v" || argument == "--verbose") {
      line.Verbose = true;
      continue;
    }
    const auto* option =
        std::find_if(std::begin(Options), std::end(Options),
                     [&](const TOption& o) { return argument == o.Short || argument == o.Long; });
    if (option == std::end(Options)) {
      return Refuse(argument.starts_with("-") ? "unknown option '" + argument + "'"
                                              : "unexpected argument '" + argument + "'");
    }
    if (Rank(option->Action) < Rank(line.Action)) line.Action = option->Action;
  }
  return line;
}

std::string UsageText(const std::string& configPath, bool configExists) {
  return "Usage: ZorvikConsole [option]...\n"
         "Runs a relay node in the foreground until SIGINT or SIGTERM.\n"
         "\n"
         "  -h, --help     show this text and exit\n"
         "  -V, --version  show the version and exit\n"
         "  -t, --check    check the configuration file, show the settings in effect and exit\n"
         "                 (status 1 when the node would not start with it)\n"
         "  -v, --verbose  write the event log at level info at least ([General] LogLevel)\n"
         "\n"
         "While it runs, SIGHUP reloads the peers and the server password from the\n"
         "configuration file, and SIGUSR1 writes a snapshot of every connection to stderr.\n"
         "\n"
         "Configuration file: " +
         configPath + (configExists ? "" : " (not there: the defaults apply)") + "\n";
}

} // namespace console
