// Round trips of one pair: a message from the pair's sender to its receiver,
// the receiver's answer back, one at a time. Both carry a send stamp, so
// they are told apart from any other frames the two get meanwhile (a
// broadcast's bodies carry none).
#pragma once

#include "bench/Clients.h"
#include "bench/Histogram.h"
#include "bench/Targets.h"
#include "bench/Wire.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

class TRoundTrip {
public:
  // Opens receiver rIndex, then sender sIndex, of the target's roles (those
  // two only).
  TRoundTrip(TClients& clients, TTarget& target, std::size_t rIndex, std::size_t sIndex);
  // Moves on as far as what has arrived allows: sends the question when
  // idle, the answer once the question is in, records once that is back.
  void Step();
  // Round trips from now on go to the histogram (the earlier ones warm up,
  // and so does one under way now).
  void Reset() {
    Times = THistogram();
    CountFromNs = NowNs();
  }
  const THistogram& Histogram() const { return Times; }
  // How long the round trip under way has taken so far; 0: none is.
  std::uint64_t PendingNs() const { return State == TState::Idle ? 0 : NowNs() - StartNs; }

private:
  enum class TState { Idle, Asked, Answered };

  TClients& Clients;
  std::size_t Receiver = 0;
  std::size_t Sender = 0;
  TFrameTemplate Question;
  TFrameTemplate Answer;
  TState State = TState::Idle;
  std::uint64_t StartNs = 0;
  std::uint64_t CountFromNs = 0;
  std::uint64_t SeenAtReceiver = 0;
  std::uint64_t SeenAtSender = 0;
  std::uint64_t Sequence = 1;
  std::string Buffer;
  THistogram Times;
};

// Round trips of the pair until endNs, those begun from measureFrom on
// counted, each poll waiting up to waitNs; ends early once stop() holds.
template <class TStop>
void RunRoundTrips(TRoundTrip& pair, TClients& clients, std::uint64_t measureFrom,
                   std::uint64_t endNs, std::uint64_t waitNs, TStop&& stop) {
  bool measuring = false;
  for (std::uint64_t now = NowNs(); now < endNs && !stop(); now = NowNs()) {
    if (!measuring && now >= measureFrom) {
      pair.Reset();
      measuring = true;
    }
    pair.Step();
    clients.Poll(waitNs);
  }
}

// Round trips of a fresh pair, one after another, for warm-up plus ns, the
// bench spinning when it has a CPU of its own.
THistogram MeasureRoundTrips(TTarget& target, std::uint64_t warmupNs, std::uint64_t ns);

} // namespace bench
