#include "service/systemd/ServiceController.h"

#include "platform/EventLog.h"
#include "platform/Platform.h"
#include "platform/uv/Loop.h"
#include "service/Texts.h"
#include "service/systemd/ServiceLog.h"
#include "service/systemd/SystemdManager.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <system_error>

namespace service {

TServiceController::TServiceController(TService& module) : Module(module) {}

namespace {

// Failures inside events often come again at every redial.
void LogUnhandledError(const std::string& message) {
  platform::LogRepeating(platform::TLogLevel::Error, message, platform::MonotonicMilliseconds());
}

} // namespace

int TServiceController::Run() {
  platform::SetLogSink(WriteLogLine);
  platform::SetUnhandledErrorHandler(LogUnhandledError);
  NotifyServiceManager("STATUS=Starting");
  if (!Start()) return EXIT_FAILURE;
  NotifyServiceManager("READY=1\n" + StatusAssignment());
  while (State != TState::Stopped) {
    if (State == TState::Paused) {
      Signals.Wait();
      HandleControls();
    } else {
      if (DispatchEvents()) HandleControls();
      if (State == TState::Running) UpdateStatus();
    }
  }
  return ExitStatus;
}

std::string TServiceController::StatusAssignment() {
  LastStatus = Module.OnStatus ? "Running; " + Module.OnStatus() : "Running";
  LastStatusAt = platform::MonotonicMilliseconds();
  return "STATUS=" + LastStatus;
}

// At most once a second: a busy node changes its counts all the time.
void TServiceController::UpdateStatus() {
  if (!Module.OnStatus) return;
  const std::string status = "Running; " + Module.OnStatus();
  if (status == LastStatus) return;
  if (platform::MonotonicMilliseconds() - LastStatusAt < StatusIntervalMilliseconds) {
    StatusPending = true;
    return;
  }
  StatusPending = false;
  NotifyServiceManager(StatusAssignment());
}

int TServiceController::WaitTimeout() const {
  const int events = platform::uv::BackendTimeout();
  if (!StatusPending) return events;
  const auto untilStatus = static_cast<int>(std::max<std::int64_t>(
      0, LastStatusAt + StatusIntervalMilliseconds - platform::MonotonicMilliseconds()));
  return events < 0 ? untilStatus : std::min(events, untilStatus);
}

// Requests that come meanwhile wait: they are read only once it returned.
bool TServiceController::Start() {
  bool started = true;
  try {
    if (Module.OnStart) Module.OnStart(Module, started);
  } catch (const std::exception& error) {
    LogError(FailedOnStart + std::string(error.what()));
    return false;
  }
  if (!started) LogError(FailedOnStart + std::string("its start handler declined"));
  return started;
}

bool TServiceController::DispatchEvents() {
  std::array<pollfd, 2> waited{{{Signals.Fd(), POLLIN, 0}, {platform::uv::BackendFd(), POLLIN, 0}}};
  if (::poll(waited.data(), waited.size(), WaitTimeout()) < 0 && errno != EINTR) {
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
  case SIGHUP:
    Reload();
    break;
  case SIGUSR1:
    if (Module.OnSnapshot) Module.OnSnapshot(Module);
    break;
  default: // SIGCONT: resuming was all
    break;
  }
}

void TServiceController::Reload() {
  NotifyServiceManager("RELOADING=1\nSTATUS=Reloading");
  try {
    if (Module.OnReload) Module.OnReload(Module);
  } catch (const std::exception& error) {
    LogError(std::string("Service failed on reload: ") + error.what());
  }
  NotifyServiceManager("READY=1\n" + StatusAssignment());
}

void TServiceController::Pause() {
  if (!Module.Settings.AllowPause) return;
  State = TState::Paused;
  NotifyServiceManager("STATUS=Paused");
}

void TServiceController::Resume() {
  State = TState::Running;
  NotifyServiceManager(StatusAssignment());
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
