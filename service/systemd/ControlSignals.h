// The control requests of systemd, which arrive as signals: SIGTERM (stop),
// SIGTSTP (pause), SIGCONT (continue), SIGHUP (reload) and SIGUSR1
// (snapshot). They are blocked for the whole
// process and read from a signalfd on the service's one thread, between
// events, so none ever interrupts the relay node. A request that arrives
// while no one reads waits in the kernel.
#pragma once

#include "service/systemd/FileDescriptor.h"

#include <vector>

namespace service {

class TControlSignals {
public:
  // Must be made before the process starts any other thread, which would
  // otherwise take the signals with their default actions. Throws
  // std::system_error.
  TControlSignals();

  int Fd() const { return Descriptor.Get(); }
  // The requests waiting now, without waiting for one.
  std::vector<int> Take();
  // Waits as long as it takes for a request.
  void Wait() const;

private:
  TFileDescriptor Descriptor;
};

} // namespace service
