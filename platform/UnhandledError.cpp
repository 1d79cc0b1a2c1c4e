#include "platform/Platform.h"

#include <iostream>
#include <utility>

namespace platform {
namespace {

// The host's handler of failures that escape an event: one per process, set
// by the host program before the loop runs.
TUnhandledErrorHandler& Handler() {
  static TUnhandledErrorHandler handler;
  return handler;
}

} // namespace

void SetUnhandledErrorHandler(TUnhandledErrorHandler handler) { Handler() = std::move(handler); }

void ReportUnhandledError(const std::string& message) {
  if (Handler()) {
    Handler()(message);
  } else {
    std::cerr << message << '\n';
  }
}

} // namespace platform
