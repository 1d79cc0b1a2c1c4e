// The console program with bounds made small enough for a test to reach:
// leading --test-...=BYTES switches set them through the platform's and the
// relay core's test hooks, and the rest of the command line goes to the console's own run.
// Built in the test tree only; never installed or packaged.
#include "console/Run.h"
#include "platform/uv/TestHooks.h"
#include "relaycore/TestHooks.h"

#include <charconv>
#include <cstddef>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct TBoundSwitch {
  std::string_view Name;
  std::function<void(std::size_t)> Apply;
};

const std::vector<TBoundSwitch>& BoundSwitches() {
  static const std::vector<TBoundSwitch> switches = {
      {"--test-node-max-unsent=", platform::uv::SetNodeMaxUnsent},
      {"--test-client-max-input=", relay::SetClientMaxInput},
      {"--test-link-max-unsent=", platform::uv::SetNodeMaxLinkUnsent},
  };
  return switches;
}

// Applies the switch when `argument` is one; false when it is not.
bool ApplyBound(std::string_view argument) {
  for (const TBoundSwitch& bound : BoundSwitches()) {
    if (!argument.starts_with(bound.Name)) continue;
    const std::string_view value = argument.substr(bound.Name.size());
    std::size_t bytes = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
    if (error != std::errc() || end != value.data() + value.size()) {
      throw std::invalid_argument(std::string(argument));
    }
    bound.Apply(bytes);
    return true;
  }
  return false;
}

} // namespace

int main(int argc, char* argv[]) {
  std::vector<std::string> rest;
  try {
    for (int i = 1; i < argc; ++i) {
      if (!ApplyBound(argv[i])) rest.emplace_back(argv[i]);
    }
  } catch (const std::invalid_argument& error) {
    std::cerr << "ZorvikBoundsConsole: not a byte count: " << error.what() << '\n';
    return 2;
  }
  return console::ConsoleMain(rest);
}
