// The node's budgets of unsent bytes (platform/SendBudget.h) and the events
// of the streams shed to keep them, which wait until the event in progress
// has returned.
#pragma once

#include "platform/SendBudget.h"

#include <cstddef>
#include <vector>

namespace platform::uv {

class TStream;

class TUnsentBudget {
public:
  static constexpr std::size_t NotWaiting = static_cast<std::size_t>(-1);

  TSendBudget& Counts() { return Budget; }
  // The slot the shed stream takes until its events are raised or it closes.
  std::size_t RaiseLater(TStream& stream);
  void ForgetRaise(std::size_t slot);
  // The loop's turn: error, then disconnect, for every stream shed.
  void RaiseWaiting();
  bool Empty() const { return Waiting.empty(); }
  void Clear() { Waiting.clear(); }

private:
  TSendBudget Budget;
  std::vector<TStream*> Waiting;
};

} // namespace platform::uv
