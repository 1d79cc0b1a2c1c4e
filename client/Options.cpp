#include "client/Options.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace client {
namespace {

// Walks the arguments front to back.
class TArguments {
public:
  explicit TArguments(const std::vector<std::string_view>& arguments) : List(arguments) {}

  bool Done() const { return Next >= List.size(); }
  std::string_view Peek() const { return List[Next]; }
  std::string_view Take() { return List[Next++]; }
  std::string_view ValueOf(std::string_view option) {
    if (Done()) throw TUsageError("option " + std::string(option) + " needs a value");
    return Take();
  }

private:
  const std::vector<std::string_view>& List;
  std::size_t Next = 0;
};

template <class TNumber> std::optional<TNumber> WholeNumber(std::string_view text) {
  TNumber value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::uint16_t PortOf(std::string_view text) {
  const auto port = WholeNumber<unsigned>(text);
  if (!port || *port == 0 || *port > std::numeric_limits<std::uint16_t>::max()) {
    throw TUsageError("PORT must be a number from 1 to 65535, not \"" + std::string(text) + "\"");
  }
  return static_cast<std::uint16_t>(*port);
}

std::uint64_t CountOf(std::string_view text) {
  const auto count = WholeNumber<std::uint64_t>(text);
  if (!count || *count == 0) {
    throw TUsageError("COUNT must be a whole number above 0, not \"" + std::string(text) + "\"");
  }
  return *count;
}

// Seconds, fractions allowed, at most a day.
std::chrono::milliseconds SecondsOf(std::string_view text) {
  const auto seconds = WholeNumber<double>(text);
  if (!seconds || !std::isfinite(*seconds) || *seconds <= 0 || *seconds > 86'400) {
    throw TUsageError("SECONDS must be a number above 0 and at most 86400, not \"" +
                      std::string(text) + "\"");
  }
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(*seconds * 1000)));
}

void ParseSend(TArguments& args, TOptions& options) {
  if (args.Done()) throw TUsageError("send needs a RECIPIENT");
  options.Recipient = args.Take();
  if (options.Recipient.empty()) throw TUsageError("the RECIPIENT must not be empty");
  if (!args.Done()) {
    const std::string_view body = args.Take();
    if (body != "-") options.Body = std::string(body);
  }
  if (!args.Done()) {
    throw TUsageError("send takes one BODY; quote a body that holds spaces (\"" +
                      std::string(args.Peek()) + "\" is one too many)");
  }
  if (options.Body && options.Body->empty()) {
    throw TUsageError("an empty BODY is never delivered");
  }
}

void ParseWatch(TArguments& args, TOptions& options) {
  while (!args.Done()) {
    const std::string_view option = args.Take();
    if (option == "-c") {
      options.Count = CountOf(args.ValueOf(option));
    } else if (option == "-w") {
      options.Wait = SecondsOf(args.ValueOf(option));
    } else {
      throw TUsageError("watch takes -c COUNT and -w SECONDS, not \"" + std::string(option) + "\"");
    }
  }
  // A message for "*" goes to everybody, so a watcher could never check that
  // the name is its own.
  if (options.Name == "*") throw TUsageError("watch needs a NAME other than \"*\"");
}

} // namespace

TOptions ParseOptions(const std::vector<std::string_view>& arguments) {
  TOptions options;
  TArguments args(arguments);
  while (!args.Done()) {
    const std::string_view option = args.Take();
    if (option == "-h" || option == "--help") {
      options.Command = TCommand::Help;
      return options;
    }
    if (option == "--version") {
      options.Command = TCommand::Version;
      return options;
    }
    if (option == "-H") {
      options.Host = args.ValueOf(option);
      if (options.Host.empty()) throw TUsageError("HOST must not be empty");
    } else if (option == "-p") {
      options.Port = PortOf(args.ValueOf(option));
    } else if (option == "-n") {
      options.Name = args.ValueOf(option);
    } else if (option == "send" || option == "watch") {
      if (options.Name.empty()) throw TUsageError("-n NAME is required (and not empty)");
      options.Command = option == "send" ? TCommand::Send : TCommand::Watch;
      if (options.Command == TCommand::Send) {
        ParseSend(args, options);
      } else {
        ParseWatch(args, options);
      }
      return options;
    } else {
      throw TUsageError("unknown option or command \"" + std::string(option) + "\"");
    }
  }
  throw TUsageError("no command: say send or watch");
}

std::string HelpText() {
  return R"(Usage:
  zorvik-client [-H HOST] [-p PORT] -n NAME send RECIPIENT [BODY | -]
  zorvik-client [-H HOST] [-p PORT] -n NAME watch [-c COUNT] [-w SECONDS]
  zorvik-client --help | --version

Sends messages through a Zorvik relay node, or prints those it delivers.

  -H HOST     the node's host name or address (default 127.0.0.1)
  -p PORT     the node's client port (default 6666)
  -n NAME     the name to send as, or to watch under

send RECIPIENT BODY   sends BODY to RECIPIENT ("*" means everybody)
send RECIPIENT [-]    sends each line of standard input as one message
                      (empty lines are skipped)
watch                 takes NAME and prints each message body delivered to
                      it on a line of its own, with backslash, newline and
                      NUL written as \\, \n and \0
  -c COUNT    end with status 0 after COUNT bodies
  -w SECONDS  end after SECONDS: with status 1 when COUNT bodies had not
              come by then, otherwise with status 0

Exit status: 0 on success, 1 with the reason on standard error.
)";
}

} // namespace client
