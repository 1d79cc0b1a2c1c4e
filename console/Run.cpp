// The console program's whole run, from its arguments to its exit code, so
// that a test build can set its bounds first and then run exactly this.
#include "console/Run.h"

#include "console/CommandLine.h"
#include "platform/EventLog.h"
#include "platform/Platform.h"
#include "platform/Version.h"
#include "platform/uv/Loop.h"
#include "relaycore/Common.h"
#include "relaycore/Settings.h"

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

void PrintError(const std::string& message) { std::cerr << "ZorvikConsole: " << message << '\n'; }

void WriteLogLine(platform::TLogLevel level, const std::string& message) {
  std::cerr << platform::ConsoleLogLine(level, platform::NowUtc(), message) << std::endl;
}

// Failures inside events often come again at every redial.
void LogUnhandledError(const std::string& message) {
  platform::LogRepeating(platform::TLogLevel::Error, message, platform::MonotonicMilliseconds());
}

void StopOnSignal(int signum) {
  platform::uv::OnSignal(signum, [] {
    relay::StopAll();
    platform::uv::Stop();
  });
}

int RunNode(bool verbose) {
  platform::SetLogSink(WriteLogLine);
  if (verbose) platform::SetLogVerbosity(platform::TLogLevel::Info);
  relay::TRelayProcess process;
  platform::SetUnhandledErrorHandler(LogUnhandledError);
  // Before the ports open: a signal sent as soon as they accept is then
  // handled by the loop, not by the default action.
  for (const int signum : platform::uv::StopSignals()) StopOnSignal(signum);
  if (const int reload = platform::uv::ReloadSignal()) {
    platform::uv::OnSignal(reload, [] { relay::ReloadAll(); });
  }
  if (const int snapshot = platform::uv::SnapshotSignal()) {
    platform::uv::OnSignal(snapshot, [] { relay::WriteSnapshot(); });
  }
  try {
    relay::ComputeIdentity();
    relay::StartAll();
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }
  platform::uv::Run();
  return 0;
}

} // namespace

int console::ConsoleMain(const std::vector<std::string>& arguments) {
  const console::TCommandLine command = console::ParseCommandLine(arguments);
  switch (command.Action) {
  case console::TAction::Refuse:
    std::cerr << command.Refusal << '\n';
    return 2;
  case console::TAction::Help: {
    const std::string path = relay::ConfigPath();
    std::error_code ignored;
    std::cout << console::UsageText(path, std::filesystem::exists(path, ignored));
    return 0;
  }
  case console::TAction::Version:
    std::cout << "ZorvikConsole " << platform::Version << '\n';
    return 0;
  case console::TAction::Check:
    return relay::WriteConfigCheck(std::cout);
  case console::TAction::Run:
    break;
  }
  return RunNode(command.Verbose);
}
