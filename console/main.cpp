// The relay node as a console program: it runs until SIGINT or SIGTERM (on
// Windows: Ctrl-C or Ctrl-Break).
#include "platform/Platform.h"
#include "platform/uv/Loop.h"
#include "relaycore/Common.h"

#include <exception>
#include <iostream>
#include <string>

namespace {

void PrintError(const std::string& message) { std::cerr << "ZorvikConsole: " << message << '\n'; }

void StopOnSignal(int signum) {
  platform::uv::OnSignal(signum, [] {
    relay::StopAll();
    platform::uv::Stop();
  });
}

} // namespace

int main() {
  relay::TRelayProcess process;
  platform::SetUnhandledErrorHandler(PrintError);
  try {
    relay::ComputeIdentity();
    relay::StartAll();
  } catch (const std::exception& error) {
    PrintError(error.what());
    return 1;
  }
  for (const int signum : platform::uv::StopSignals()) StopOnSignal(signum);
  platform::uv::Run();
  return 0;
}
