// zorvik-client: sends messages through a relay node, or prints the ones it
// delivers to a name (see HelpText). A small blocking tool, not a node.
#include "client/Commands.h"
#include "client/Options.h"

#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

int Fail(const std::string& reason) {
  std::cerr << "zorvik-client: " << reason << '\n';
  return 1;
}

} // namespace

int main(int argc, char* argv[]) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    const client::TOptions options = client::ParseOptions(arguments);
    switch (options.Command) {
    case client::TCommand::Help:
      std::cout << client::HelpText();
      return 0;
    case client::TCommand::Version:
      std::cout << "zorvik-client " ZORVIK_VERSION "\n";
      return 0;
    case client::TCommand::Send:
      return client::RunSend(options, std::cin);
    case client::TCommand::Watch:
      return client::RunWatch(options, std::cout, std::cerr);
    }
  } catch (const client::TUsageError& error) {
    return Fail(std::string(error.what()) + " (see zorvik-client --help)");
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
  return 1;
}
