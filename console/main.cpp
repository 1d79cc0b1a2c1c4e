// The relay node as a console program: it runs until SIGINT or SIGTERM (on
// Windows: Ctrl-C or Ctrl-Break); where the system has them, SIGHUP reloads
// the configuration and SIGUSR1 writes a snapshot. Its event log goes to
// stderr, one line per event with a UTC timestamp.
#include "console/Run.h"

#include <string>
#include <vector>

int main(int argc, char* argv[]) {
  return console::ConsoleMain(std::vector<std::string>(argv + 1, argv + argc));
}
