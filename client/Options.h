// The command line of zorvik-client:
//   zorvik-client [-H HOST] [-p PORT] -n NAME send RECIPIENT [BODY | -]
//   zorvik-client [-H HOST] [-p PORT] -n NAME watch [-c COUNT] [-w SECONDS]
//   zorvik-client --help | --version
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace client {

enum class TCommand { Send, Watch, Help, Version };

struct TOptions {
  TCommand Command = TCommand::Help;
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 6666;
  std::string Name;
  std::string Recipient;
  // None: one message per line of standard input.
  std::optional<std::string> Body;
  // Watch: how many bodies to print before ending; none, no limit.
  std::optional<std::uint64_t> Count;
  // Watch: how long to wait at most; none, no limit.
  std::optional<std::chrono::milliseconds> Wait;
};

// A command line that does not say what to do; what() says why.
class TUsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name. Throws TUsageError.
TOptions ParseOptions(const std::vector<std::string_view>& arguments);

std::string HelpText();

} // namespace client
