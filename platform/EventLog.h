// The event log: what a node reports about its work, by level, to a sink the
// host program sets (the console: timestamped lines on stderr; the service:
// lines with journal priorities). Nothing is written until a host sets a
// sink. Never hand it a message body or a password.
//
// One log per process, like the handler of unhandled errors; loop thread only.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The values are the journal's priorities.
enum class TLogLevel { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// "error", "warning", "info" or "debug", in any case.
std::optional<TLogLevel> ParseLogLevel(std::string_view text);
const char* LogLevelName(TLogLevel level);

using TLogSink = std::function<void(TLogLevel level, const std::string& message)>;
void SetLogSink(TLogSink sink);
// The level from the configuration, and a floor from the command line: the
// more verbose of the two applies. Both start at Error.
void SetLogLevel(TLogLevel level);
void SetLogVerbosity(TLogLevel atLeast);
// Whether a message of that level is written now.
bool LogEnabled(TLogLevel level);

void Log(TLogLevel level, const std::string& message);
// Written whatever the level (a snapshot asked for), with that priority.
void LogAlways(TLogLevel level, const std::string& message);
// A failure that may come again and again: a message of the same key (by
// default, the same text) is written at most once a minute, and the next one
// written tells how many were left out.
void LogRepeating(TLogLevel level, const std::string& message, std::int64_t nowMilliseconds,
                  const std::string& key = {});

// Outside input made fit for one log line: control bytes and bytes above 0x7e
// as \xNN, and at most MaxLength bytes of the input, then "...".
std::string LogText(std::string_view text, std::size_t maxLength = 64);

// "2026-12-16T14:10:28.123Z warning: message"
std::string ConsoleLogLine(TLogLevel level, const TSystemTime& utc, std::string_view message);
// "<4>message", line breaks as spaces: the journal takes one entry a line.
std::string JournalLogLine(TLogLevel level, std::string_view message);

// Lets a text through at most once per interval, counting what it holds
// back; remembers a bounded number of texts.
class TRepeatFilter {
public:
  static constexpr std::int64_t IntervalMilliseconds = 60'000;
  static constexpr std::size_t MaxTexts = 64;

  // The line to write, or none while the key is held back.
  std::optional<std::string> Pass(const std::string& key, const std::string& text,
                                  std::int64_t now);

private:
  struct TSeen {
    std::int64_t WrittenAt = 0;
    unsigned HeldBack = 0;
  };
  void Forget(std::int64_t now);
  std::map<std::string, TSeen, std::less<>> Seen;
};

} // namespace platform
