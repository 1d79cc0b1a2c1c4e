// The service on the Service Control Manager: its control dispatcher, the
// service thread that runs the relay node, and the control requests passed
// from the dispatcher's thread to that one.
#pragma once

#include <functional>

namespace windows {

struct TServiceHandlers {
  std::function<void()> Start; // on the service thread; throws when the start fails
  std::function<void()> Stop;
};

// Hands the process to the Service Control Manager and returns when the
// service has stopped. False when no Service Control Manager started it.
bool RunService(TServiceHandlers handlers);

} // namespace windows
