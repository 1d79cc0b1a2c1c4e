// What the relay core tells the event log about its connections: the texts
// that every unit's lines share. The lines themselves are written where the
// event happens.
#pragma once

#include "platform/EventLog.h"
#include "platform/Platform.h"

#include <string>

namespace relay {

// The connection's peer as "a.b.c.d:port", the one place log lines and
// snapshots take it from.
std::string AddressText(const platform::TConnection& connection);

// "2026-12-16T14:10:28Z"
std::string TimeText(const platform::TSystemTime& utc);

// Why a connection failed, from its error event: the system's text, or that
// it passed its bound on unsent bytes (its peer does not read).
std::string ErrorReason(platform::TErrorEvent kind, int errorCode);
// Whether the error is a bound on unsent bytes: the connection's own, or the
// budget of all connections of its kind, of which it held the most.
bool IsUnsentBound(platform::TErrorEvent kind, int errorCode);
bool IsUnsentBudget(platform::TErrorEvent kind, int errorCode);

} // namespace relay
