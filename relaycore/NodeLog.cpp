#include "relaycore/NodeLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace relay {

std::string AddressText(const platform::TConnection& connection) {
  return connection.PeerAddress().Text();
}

std::string TimeText(const platform::TSystemTime& utc) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.Year, utc.Month, utc.Day,
                utc.Hour, utc.Minute, utc.Second);
  return text;
}

bool IsUnsentBound(platform::TErrorEvent kind, int errorCode) {
  return kind == platform::TErrorEvent::Send && (errorCode == platform::UnsentBoundErrorCode ||
                                                 errorCode == platform::UnsentBudgetErrorCode);
}

bool IsUnsentBudget(platform::TErrorEvent kind, int errorCode) {
  return kind == platform::TErrorEvent::Send && errorCode == platform::UnsentBudgetErrorCode;
}

std::string ErrorReason(platform::TErrorEvent kind, int errorCode) {
  if (IsUnsentBound(kind, errorCode)) {
    return "too many bytes unsent: the peer does not read";
  }
  if (errorCode <= 0) return "connection failed";
  return std::strerror(errorCode);
}

} // namespace relay
