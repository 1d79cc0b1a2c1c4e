#include "client/Commands.h"
#include "client/Escape.h"
#include "client/Socket.h"

#include "relaycore/Wire.h"

#include <array>
#include <cstdio>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>

namespace client {
namespace {

using namespace std::chrono_literals;

constexpr auto ConnectTimeout = 10s;
// How long a message to our own name may take to come back.
constexpr auto ProbeTimeout = 5s;
// A delivery frame is at most a client's body with a little around it.
constexpr relay::TFrameLimits DeliveryLimits{relay::MaxClientFrameLength + 64,
                                             relay::MaxClientFrameLength + 128};

std::string RandomProbeBody() {
  std::random_device random;
  std::array<char, 17> hex{};
  std::snprintf(hex.data(), hex.size(), "%08x%08x", random(), random());
  return "zorvik-client watch probe " + std::string(hex.data());
}

std::string Frame(std::initializer_list<std::string_view> fields) {
  std::string frame;
  relay::AssignFrame(frame, fields);
  return frame;
}

class TWatch {
public:
  TWatch(const TOptions& options, std::ostream& out, std::ostream& log)
      : Options(options), Out(out), Log(log), Start(TClock::now()) {}

  int Run();

private:
  // Each frame's payload; false once COUNT bodies are out.
  bool OnFrame(std::string_view payload);
  TClock::time_point NextDeadline() const;
  int TimedOut() const;

  const TOptions& Options;
  std::ostream& Out;
  std::ostream& Log;
  const TClock::time_point Start;
  const std::string Probe = RandomProbeBody();
  bool Registered = false;
  std::uint64_t Shown = 0;
};

int TWatch::Run() {
  TSocket socket = TSocket::Connect(Options.Host, Options.Port,
                                    std::min(NextDeadline(), Start + ConnectTimeout));
  // 1. A frame holding only the name makes it this connection's name.
  // 2. A message to that name then comes back to us, unless a client that
  //    connected earlier bears the name too (it would get everything).
  socket.SendAll(Frame({Options.Name}) + Frame({Options.Name, "FORWARD", Options.Name, Probe}),
                 NextDeadline());
  std::string buffer;
  for (;;) {
    const std::optional<std::string> bytes = socket.Receive(NextDeadline());
    if (!bytes) return TimedOut();
    if (bytes->empty()) throw std::runtime_error("the node closed the connection");
    relay::TFrameCursor frames(buffer, *bytes, DeliveryLimits);
    while (frames.Next()) {
      if (!OnFrame(frames.Payload())) return 0;
    }
    if (frames.Finish() == relay::TFrameReaderResult::TooLong) {
      throw std::runtime_error("the node sent a frame longer than any message");
    }
  }
}

bool TWatch::OnFrame(std::string_view payload) {
  std::string_view command;
  relay::ExtractToken(payload, relay::NUL, command);
  if (command != "FORWARD") return true;
  if (!Registered && payload == Probe) {
    Registered = true;
    Log << "zorvik-client: watching as " << Options.Name << " on " << Options.Host << ":"
        << Options.Port << std::endl;
    return true;
  }
  Out << EscapeBody(payload) << '\n' << std::flush;
  ++Shown;
  return !(Options.Count && Shown >= *Options.Count);
}

TClock::time_point TWatch::NextDeadline() const {
  TClock::time_point deadline = TClock::time_point::max();
  if (Options.Wait) deadline = Start + *Options.Wait;
  if (!Registered) deadline = std::min(deadline, Start + ProbeTimeout);
  return deadline;
}

int TWatch::TimedOut() const {
  if (!Registered && (!Options.Wait || *Options.Wait > ProbeTimeout)) {
    throw std::runtime_error("a message to " + Options.Name +
                             " did not come back within 5 s: does another client of that node "
                             "bear the name already?");
  }
  if (!Options.Count) return 0;
  Log << "zorvik-client: " << Shown << " of " << *Options.Count << " messages came within "
      << static_cast<double>(Options.Wait->count()) / 1000 << " s" << std::endl;
  return 1;
}

} // namespace

int RunWatch(const TOptions& options, std::ostream& out, std::ostream& log) {
  return TWatch(options, out, log).Run();
}

} // namespace client
