// Runs a service module under systemd, on the process's one thread: start,
// then the relay node's events and systemd's control requests until a stop.
//
// Control requests (signals, see TControlSignals):
//  - SIGTERM: STOPPING=1, OnStop, and the process ends with status 0;
//  - SIGTSTP: STATUS reports it paused, and no event is dispatched: socket
//    events and timer ticks wait in the kernel, connections stay open;
//  - SIGCONT: continues;
//  - SIGHUP: RELOADING=1, OnReload, READY=1;
//  - SIGUSR1: OnSnapshot.
// While running, STATUS= follows OnStatus, at most once a second.
// While paused, the next request of any kind resumes: what waited is handled
// first, in order, and then the request.
#pragma once

#include "service/systemd/ControlSignals.h"
#include "service/systemd/Service.h"

#include <cstdint>
#include <string>

namespace service {

class TServiceController {
public:
  explicit TServiceController(TService& module);

  // The process's exit status.
  int Run();

private:
  enum class TState { Running, Paused, Stopped };

  bool Start();
  // Waits for events or requests and dispatches the events; whether requests
  // wait to be handled.
  bool DispatchEvents();
  void HandleControls();
  void HandleControl(int signal);
  void Pause();
  void Resume();
  void Stop();
  void Reload();
  std::string StatusAssignment();
  void UpdateStatus();
  // How long to wait for events: no longer than a pending status update.
  int WaitTimeout() const;

  static constexpr std::int64_t StatusIntervalMilliseconds = 1000;

  TService& Module;
  std::string LastStatus;
  std::int64_t LastStatusAt = 0;
  bool StatusPending = false;
  TControlSignals Signals;
  TState State = TState::Running;
  int ExitStatus = 0;
};

} // namespace service
