#include "bench/RoundTrip.h"

#include "bench/Loads.h"

namespace bench {
namespace {
constexpr std::uint64_t MaxRoundTrips = 10'000'000;

std::size_t OpenOne(TClients& clients, TTarget& target, char role, std::size_t index) {
  const std::size_t opened =
      OpenRegistered(clients, target.RolePort(role), {target.Hello(role, index)}, target.Protocol())
          .front();
  target.Settle(clients, role);
  return opened;
}
} // namespace

TRoundTrip::TRoundTrip(TClients& clients, TTarget& target, std::size_t rIndex, std::size_t sIndex)
    : Clients(clients), Receiver(OpenOne(clients, target, 'R', rIndex)),
      Sender(OpenOne(clients, target, 'S', sIndex)),
      Question(MessageTemplate(target, ClientName('S', sIndex), ClientName('R', rIndex))),
      Answer(MessageTemplate(target, ClientName('R', rIndex), ClientName('S', sIndex))) {
  clients.CountStamped(true);
}

void TRoundTrip::Step() {
  if (State == TState::Idle) {
    StartNs = NowNs();
    SeenAtReceiver = Clients.StampedFrames(Receiver);
    SeenAtSender = Clients.StampedFrames(Sender);
    Buffer.clear();
    Question.Append(Buffer, 1, StartNs, Sequence);
    Clients.Send(Sender, Buffer);
    State = TState::Asked;
  }
  if (State == TState::Asked && Clients.StampedFrames(Receiver) > SeenAtReceiver) {
    Buffer.clear();
    Answer.Append(Buffer, 1, NowNs(), Sequence);
    Clients.Send(Receiver, Buffer);
    State = TState::Answered;
  }
  if (State == TState::Answered && Clients.StampedFrames(Sender) > SeenAtSender) {
    if (StartNs >= CountFromNs) Times.Add(NowNs() - StartNs);
    State = TState::Idle;
  }
}

THistogram MeasureRoundTrips(TTarget& target, std::uint64_t warmupNs, std::uint64_t ns) {
  TClients clients;
  TRoundTrip pair(clients, target, 0, 0);
  const TDeadline cap(PhaseCapNs, target.Name() + " round trips");
  const std::uint64_t measureFrom = NowNs() + warmupNs;
  RunRoundTrips(pair, clients, measureFrom, measureFrom + ns, BenchOwnsCpu() ? 0 : NsPerMs, [&] {
    cap.Check();
    return pair.Histogram().Count() >= MaxRoundTrips;
  });
  target.CheckAlive();
  return pair.Histogram();
}

} // namespace bench
