#include "platform/EventLog.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <utility>

namespace platform {
namespace {

struct TLogState {
  TLogSink Sink;
  TLogLevel Level = TLogLevel::Error;
  TLogLevel Verbosity = TLogLevel::Error;
  TRepeatFilter Repeats;
};

// The process's one log, set up by the host before the loop runs.
TLogState& State() {
  static TLogState state;
  return state;
}

bool SameLetters(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

constexpr std::array AllLevels{TLogLevel::Error, TLogLevel::Warning, TLogLevel::Info,
                               TLogLevel::Debug};

} // namespace

std::optional<TLogLevel> ParseLogLevel(std::string_view text) {
  for (const TLogLevel level : AllLevels) {
    if (SameLetters(text, LogLevelName(level))) return level;
  }
  return std::nullopt;
}

const char* LogLevelName(TLogLevel level) {
  switch (level) {
  case TLogLevel::Error:
    return "error";
  case TLogLevel::Warning:
    return "warning";
  case TLogLevel::Info:
    return "info";
  case TLogLevel::Debug:
    return "debug";
  }
  return "error";
}

void SetLogSink(TLogSink sink) { State().Sink = std::move(sink); }
void SetLogLevel(TLogLevel level) { State().Level = level; }
void SetLogVerbosity(TLogLevel atLeast) { State().Verbosity = atLeast; }

bool LogEnabled(TLogLevel level) {
  const TLogState& state = State();
  return state.Sink && level <= std::max(state.Level, state.Verbosity);
}

void Log(TLogLevel level, const std::string& message) {
  if (LogEnabled(level)) State().Sink(level, message);
}

void LogAlways(TLogLevel level, const std::string& message) {
  if (State().Sink) State().Sink(level, message);
}

void LogRepeating(TLogLevel level, const std::string& message, std::int64_t nowMilliseconds,
                  const std::string& key) {
  if (!LogEnabled(level)) return;
  if (const auto line = State().Repeats.Pass(key.empty() ? message : key, message, nowMilliseconds))
    State().Sink(level, *line);
}

std::string LogText(std::string_view text, std::size_t maxLength) {
  std::string fit;
  for (const char c : text.substr(0, maxLength)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '\\') {
      std::array<char, 5> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\x%02x", byte);
      fit += escaped.data();
    } else {
      fit += c;
    }
  }
  if (text.size() > maxLength) fit += "...";
  return fit;
}

std::string ConsoleLogLine(TLogLevel level, const TSystemTime& utc, std::string_view message) {
  std::array<char, 32> stamp{};
  std::snprintf(stamp.data(), stamp.size(), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.Year,
                utc.Month, utc.Day, utc.Hour, utc.Minute, utc.Second, utc.Millisecond);
  return std::string(stamp.data()) + " " + LogLevelName(level) + ": " + std::string(message);
}

std::string JournalLogLine(TLogLevel level, std::string_view message) {
  std::string line = "<" + std::to_string(static_cast<int>(level)) + ">" + std::string(message);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

std::optional<std::string> TRepeatFilter::Pass(const std::string& key, const std::string& text,
                                               std::int64_t now) {
  auto it = Seen.find(key);
  if (it != Seen.end() && now - it->second.WrittenAt < IntervalMilliseconds) {
    ++it->second.HeldBack;
    return std::nullopt;
  }
  std::string line = text;
  if (it != Seen.end() && it->second.HeldBack > 0) {
    line += " (" + std::to_string(it->second.HeldBack) + " more like it in the last minute)";
  }
  if (it == Seen.end()) {
    if (Seen.size() >= MaxTexts) Forget(now);
    if (Seen.size() >= MaxTexts) Seen.clear();
    it = Seen.emplace(key, TSeen{}).first;
  }
  it->second = TSeen{now, 0};
  return line;
}

// Texts not written for an interval hold nothing back worth keeping.
void TRepeatFilter::Forget(std::int64_t now) {
  std::erase_if(Seen, [now](const auto& entry) {
    return now - entry.second.WrittenAt >= IntervalMilliseconds;
  });
}

} // namespace platform
