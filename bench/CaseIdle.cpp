// idle: many idle clients, and what they cost the server in resident
// memory, first connected only, then once each has sent a naming frame.
#include "bench/Cases.h"

#include "bench/Machine.h"
#include "bench/Measure.h"
#include "bench/Report.h"
#include "bench/Targets.h"
#include "bench/Wire.h"
#include "tests/support/Frames.h"

#include <string>
#include <vector>

namespace bench {
namespace {

// How many naming frames go out between two syncs.
constexpr std::size_t NamesPerSync = 500;

// A named client whose message to itself comes back only after the server
// has handled everything that reached it before: the accepts of dials that
// completed and the frames that were written earlier.
class TProbe {
public:
  TProbe(TClients& clients, int port)
      : Clients(clients), Index(OpenRegistered(clients, port, {ServerHello("probe")}).front()) {}

  void Sync(const TDeadline& deadline) {
    const std::uint64_t expected = Clients.Frames(Index) + 1;
    Clients.Send(Index, testsupport::ClientFrame("probe", "FORWARD", "probe", Body(0, ++Count)));
    Clients.WaitFor([&] { return Clients.Frames(Index) >= expected; }, deadline);
  }
  std::size_t Client() const { return Index; }

private:
  TClients& Clients;
  std::size_t Index;
  std::uint64_t Count = 0;
};

std::uint64_t Resident(pid_t pid) {
  const auto kib = ResidentKiB(pid);
  if (!kib) throw std::runtime_error("cannot read the server's VmRSS");
  return *kib;
}

std::string Limit(std::optional<std::uint64_t> limit) {
  return limit ? std::to_string(*limit) : "unknown";
}

// The server inherits the bench's raised limit; says so, or warns.
void CheckLimits(pid_t pid, std::size_t count) {
  const auto serverLimit = OpenFileLimit(pid);
  PrintNote("open-file limits: bench " + Limit(OpenFileLimit(getpid())) + ", server " +
            Limit(serverLimit));
  if (serverLimit && *serverLimit < count + 64)
    PrintNote("WARNING: the server's limit is too low for " + std::to_string(count) + " clients");
}

// Dials count clients that send nothing, a group at a time, each group
// accepted (the probe says so) before the next.
std::vector<std::size_t> DialSilent(TClients& clients, TProbe& probe, int port, std::size_t count) {
  const TDeadline deadline(PhaseCapNs, "dialling idle clients");
  std::vector<std::size_t> idle;
  for (std::size_t first = 0; first < count; first += DialGroup) {
    const std::size_t end = std::min(count, first + DialGroup);
    for (std::size_t k = first; k < end; ++k) idle.push_back(clients.Open(port, ""));
    clients.WaitFor(
        [&] {
          for (std::size_t k = first; k < end; ++k) {
            if (!clients.Connected(idle[k])) return false;
          }
          return true;
        },
        deadline);
    probe.Sync(deadline);
  }
  return idle;
}

void NameAll(TClients& clients, TProbe& probe, const std::vector<std::size_t>& idle) {
  const TDeadline deadline(PhaseCapNs, "naming idle clients");
  for (std::size_t k = 0; k < idle.size(); ++k) {
    clients.Send(idle[k], testsupport::Frame(NameOf('c', k, 5)));
    if ((k + 1) % NamesPerSync == 0) probe.Sync(deadline);
  }
  probe.Sync(deadline);
  // The last one answers to its name: the names did register.
  const std::size_t last = idle.back();
  clients.Send(
      probe.Client(),
      testsupport::ClientFrame("probe", "FORWARD", NameOf('c', idle.size() - 1, 5), Body(0, 0)));
  clients.WaitFor([&] { return clients.Frames(last) == 1; }, deadline);
}

TFigure PerClient(const std::string& label, std::uint64_t beforeKiB, std::uint64_t afterKiB,
                  std::size_t count) {
  const double perClient = (static_cast<double>(afterKiB) - static_cast<double>(beforeKiB)) *
                           1024.0 / static_cast<double>(count);
  TFigure figure;
  figure.Label = label;
  figure.Value = Bytes(perClient) + "/client";
  figure.Goal = "< 2 KiB/client";
  figure.Met = perClient < 2048;
  figure.Note = "VmRSS " + std::to_string(beforeKiB) + " -> " + std::to_string(afterKiB) + " KiB";
  return figure;
}

} // namespace

void RunIdle(const TOptions& options) {
  const std::size_t count = options.IdleClients;
  PrintHeading("(c) " + std::to_string(count) + " idle clients: the server's resident memory");
  TServerTarget server;
  const pid_t pid = server.Pid();
  CheckLimits(pid, count);

  TClients clients;
  TProbe probe(clients, server.ClientPort());
  probe.Sync(TDeadline(PhaseCapNs, "first sync"));
  const std::uint64_t baseline = Resident(pid);
  const std::size_t fdsBefore = OpenFdCount(pid).value_or(0);
  const auto overflowsBefore = ListenOverflows();

  const std::uint64_t dialStart = NowNs();
  const std::vector<std::size_t> idle = DialSilent(clients, probe, server.ClientPort(), count);
  const double dialSeconds = Seconds(NowNs() - dialStart);
  const std::uint64_t connected = Resident(pid);
  const std::size_t fdsAfter = OpenFdCount(pid).value_or(0);
  NameAll(clients, probe, idle);
  const std::uint64_t named = Resident(pid);
  server.CheckAlive();

  PrintFigure(PerClient("(c) connected, silent", baseline, connected, count));
  PrintFigure(PerClient("(c) named (one frame each)", baseline, named, count));
  const std::size_t accepted = fdsAfter > fdsBefore ? fdsAfter - fdsBefore : 0;
  const auto overflowsAfter = ListenOverflows();
  PrintNote("the server holds " + std::to_string(accepted) + " more descriptors; dialling took " +
            SecondsText(dialSeconds) + " in groups of " + std::to_string(DialGroup) +
            "; listen-queue overflows meanwhile: " +
            (overflowsBefore && overflowsAfter ? std::to_string(*overflowsAfter - *overflowsBefore)
                                               : std::string("unknown")));
  if (accepted < count)
    throw std::runtime_error("the server accepted only " + std::to_string(accepted) + " of " +
                             std::to_string(count) + " clients");
}

} // namespace bench
