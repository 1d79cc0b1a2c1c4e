#include "platform/Platform.h"

#include <iostream>
#include <utility>

namespace platform {
namespace {

// The host's handlers of failures that escape an event and of notices: one
// each per process, set by the host program before the loop runs.
TUnhandledErrorHandler& Handler() {
  static TUnhandledErrorHandler handler;
  return handler;
}

TNoticeHandler& Notices() {
  static TNoticeHandler handler;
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

void SetNoticeHandler(TNoticeHandler handler) { Notices() = std::move(handler); }

void ReportNotice(const std::string& message) {
  if (Notices()) {
    Notices()(message);
  } else {
    std::cerr << message << '\n';
  }
}

} // namespace platform
