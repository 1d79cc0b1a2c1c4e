#include "service/ServiceController.h"

#include "platform/Platform.h"
#include "platform/uv/Loop.h"
#include "service/ServiceLog.h"
#include "service/SystemdManager.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace service {

TServiceController::TServiceController(TService& module) : Module(module) {}

int TServiceController::Run() {
  platform::SetUnhandledErrorHandler(LogError);
  platform::SetNoticeHandler(LogWarning);
  NotifyServiceManager("STATUS=Starting");
  if (!Start()) return EXIT_FAILURE;
  NotifyServiceManager("READY=1\nSTATUS=Running");
  while (State != TState::Stopped) {
    if (State == TState::Paused) {
      Signals.Wait();
      HandleControls();
    } else if (DispatchEvents()) {
      HandleControls();
    }
  }
  return ExitStatus;
}

// Requests that come meanwhile wait: they are read only once it returned.
bool TServiceController::Start() {
  bool started = true;
  try {
    if (Module.OnStart) Module.OnStart(Module, started);
  } catch (const std::exception& error) {
    LogError(std::string("Service failed on start: ") + error.what());
    return false;
  }
  if (!started) LogError("Service failed on start: its start handler declined");
  return started;
}

bool TServiceController::DispatchEvents() {
  std::array<pollfd, 2> waited{{{Signals.Fd(), POLLIN, 0}, {platform::uv::BackendFd(), POLLIN, 0}}};
  if (::poll(waited.data(), waited.size(), platform::uv::BackendTimeout()) < 0 && errno != EINTR) {
    throw std::system_error(errno, std::generic_category(), "cannot wait for events");
  }
  platform::uv::RunNoWait();
  return (waited[0].revents & POLLIN) != 0;
}

void TServiceController::HandleControls() {
  for (const int signal : Signals.Take()) {
    if (State == TState::Stopped) return;
    HandleControl(signal);
  }
}

void TServiceController::HandleControl(int signal) {
  if (State == TState::Paused) Resume();
  switch (signal) {
  case SIGTERM:
    Stop();
    break;
  case SIGTSTP:
    Pause();
    break;
  default: // SIGCONT: resuming was all
    break;
  }
}

void TServiceController::Pause() {
  if (!Module.Settings.AllowPause) return;
  State = TState::Paused;
  NotifyServiceManager("STATUS=Paused");
}

void TServiceController::Resume() {
  State = TState::Running;
  NotifyServiceManager("STATUS=Running");
  // What waited comes before the request that ended the wait.
  platform::uv::RunNoWait();
}

void TServiceController::Stop() {
  NotifyServiceManager("STOPPING=1\nSTATUS=Stopping");
  bool stopped = true;
  try {
    if (Module.OnStop) Module.OnStop(Module, stopped);
  } catch (const std::exception& error) {
    LogError(std::string("Service failed on stop: ") + error.what());
    ExitStatus = EXIT_FAILURE;
  }
  // systemd takes no refusal: after a timeout it kills what is left.
  State = TState::Stopped;
}

} // namespace service
