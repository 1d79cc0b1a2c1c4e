// The console program's run, apart from its main(): a test build of it sets
// bounds through the platform's test hooks and then runs this.
#pragma once

#include <string>
#include <vector>

namespace console {

// The arguments after the program's name; returns the exit code.
int ConsoleMain(const std::vector<std::string>& arguments);

} // namespace console
