#include "service/windows/ServiceHost.h"

#include "platform/uv/Loop.h"
#include "platform/uv/Waker.h"
#include "service/Texts.h"
#include "service/windows/EventLog.h"

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>

namespace windows {

namespace {

constexpr DWORD StartWaitHintMs = 5000;
constexpr DWORD AcceptedWhileUp =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;

// The controls the SCM sent, from its dispatcher thread to the service thread.
class TControlQueue {
public:
  void Push(DWORD control) {
    {
      const std::lock_guard lock(Mutex);
      Controls.push_back(control);
    }
    Arrived.notify_one();
  }
  std::optional<DWORD> TryPop() {
    const std::lock_guard lock(Mutex);
    if (Controls.empty()) return std::nullopt;
    const DWORD control = Controls.front();
    Controls.pop_front();
    return control;
  }
  DWORD WaitPop() {
    std::unique_lock lock(Mutex);
    Arrived.wait(lock, [this] { return !Controls.empty(); });
    const DWORD control = Controls.front();
    Controls.pop_front();
    return control;
  }

private:
  std::mutex Mutex;
  std::condition_variable Arrived;
  std::deque<DWORD> Controls; // a handful at most: the SCM waits for each
};

// One per process, alive for the whole of RunService: the SCM's callbacks
// take no context.
class TServiceHost {
public:
  explicit TServiceHost(TServiceHandlers handlers) : Handlers(std::move(handlers)) {}

  static TServiceHost* Current;

  // The service thread, from ServiceMain to the end of the node's loop.
  void Main();
  // The dispatcher's thread.
  DWORD Control(DWORD control);

private:
  void Report(DWORD state, DWORD exitCode = NO_ERROR);
  // The service thread, woken by the dispatcher's thread.
  void HandleControls();
  // True when the control ends the service.
  bool Handle(DWORD control);
  void Pause();
  void End(bool stop);

  TServiceHandlers Handlers;
  SERVICE_STATUS_HANDLE StatusHandle = nullptr;
  DWORD CheckPoint = 0;
  TControlQueue Queue;
  std::mutex WakerMutex;                 // the dispatcher's thread wakes through it
  platform::uv::TWaker* Waker = nullptr; // on the service thread's stack while it runs
  void SetWaker(platform::uv::TWaker* waker) {
    const std::lock_guard lock(WakerMutex);
    Waker = waker;
  }
};

TServiceHost* TServiceHost::Current = nullptr;

// The SCM's callbacks, in its calling convention (stdcall on x86).
DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  return TServiceHost::Current->Control(control);
}

void WINAPI OnServiceMain(DWORD, LPWSTR*) { TServiceHost::Current->Main(); }

void TServiceHost::Report(DWORD state, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  const bool up = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
  status.dwControlsAccepted = up ? AcceptedWhileUp : 0;
  status.dwWin32ExitCode = exitCode;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++CheckPoint : 0;
  status.dwWaitHint = pending ? StartWaitHintMs : 0;
  SetServiceStatus(StatusHandle, &status);
}

void TServiceHost::Main() {
  StatusHandle = RegisterServiceCtrlHandlerExW(ServiceName().c_str(), OnControl, nullptr);
  if (StatusHandle == nullptr) return;
  Report(SERVICE_START_PENDING);
  platform::uv::TWaker waker([this] { HandleControls(); });
  SetWaker(&waker);
  try {
    Handlers.Start();
  } catch (const std::exception& error) {
    LogError(service::FailedOnStart + std::string(error.what()));
    SetWaker(nullptr);
    Report(SERVICE_STOPPED, ERROR_EXCEPTION_IN_SERVICE);
    return;
  }
  Report(SERVICE_RUNNING);
  platform::uv::Run();
  SetWaker(nullptr);
  Report(SERVICE_STOPPED);
}

DWORD TServiceHost::Control(DWORD control) {
  switch (control) {
  case SERVICE_CONTROL_INTERROGATE:
    return NO_ERROR;
  case SERVICE_CONTROL_STOP:
  case SERVICE_CONTROL_SHUTDOWN:
  case SERVICE_CONTROL_PAUSE:
  case SERVICE_CONTROL_CONTINUE:
    Queue.Push(control);
    // While paused the service thread waits on the queue itself.
    {
      const std::lock_guard lock(WakerMutex);
      if (Waker != nullptr) Waker->Wake();
    }
    return NO_ERROR;
  default:
    return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void TServiceHost::HandleControls() {
  while (const std::optional<DWORD> control = Queue.TryPop()) {
    if (Handle(*control)) return;
  }
}

bool TServiceHost::Handle(DWORD control) {
  switch (control) {
  case SERVICE_CONTROL_STOP:
    End(true);
    return true;
  case SERVICE_CONTROL_SHUTDOWN:
    End(false);
    return true;
  case SERVICE_CONTROL_PAUSE:
    Pause();
    return false;
  default: // a continue while running changes nothing
    return false;
  }
}

// The service thread halts here: socket events and timer ticks wait in the
// system's queue, connections stay open; after a continue they are handled
// in the order they came.
void TServiceHost::Pause() {
  Report(SERVICE_PAUSED);
  for (;;) {
    const DWORD control = Queue.WaitPop();
    if (control == SERVICE_CONTROL_CONTINUE) {
      Report(SERVICE_RUNNING);
      return;
    }
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
      Handle(control);
      return;
    }
  }
}

// A stop closes every connection; at system shutdown the process ends and
// leaves that to the relay core's process-exit sequence.
void TServiceHost::End(bool stop) {
  Report(SERVICE_STOP_PENDING);
  if (stop) Handlers.Stop();
  platform::uv::Stop();
}

} // namespace

bool RunService(TServiceHandlers handlers) {
  TServiceHost host(std::move(handlers));
  TServiceHost::Current = &host;
  std::wstring name = ServiceName(); // the table wants it writable
  const SERVICE_TABLE_ENTRYW table[] = {
      {name.data(), OnServiceMain},
      {nullptr, nullptr},
  };
  const bool dispatched = StartServiceCtrlDispatcherW(table) != 0;
  TServiceHost::Current = nullptr;
  return dispatched;
}

} // namespace windows
