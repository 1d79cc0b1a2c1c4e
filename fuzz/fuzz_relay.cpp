// Feeds arbitrary bytes, in chunks the input chooses, into client connections,
// incoming server links (logged in and not) and an outgoing link of one node
// on the fake platform.
//
// Input: a sequence of steps. Each step is one byte naming the action and the
// connection, then for injections a length byte and that many bytes:
//   action = byte % 8: 0-3 inject into connection (byte / 8) % Connections
//   (at first: two clients, an incoming link not logged in, one logged in,
//   the outgoing link),
//   4 make its next send fail, 5 close it from the peer side, 6 a new client
//   connection, 7 a new server connection that logs in.
#include "platform/fake/FakePlatform.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/Common.h"
#include "tests/support/ServerFrames.h"
#include "tests/support/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using platform::fake::TFakeConnection;
using platform::fake::TFakeStream;

constexpr int ClientPort = 6666;
constexpr int ServerPort = 6667;

// A server connection from 10.0.0.n that logs in, unless admission refused
// it (too many waiting from that address, or the address blocked).
TFakeConnection& NewServerLink(std::uint8_t n) {
  auto& c = platform::fake::World().ListenerOn(ServerPort)->Accept({{10, 0, 0, n}, 40000});
  if (c.Connected()) {
    c.Inject(
        testsupport::LoginFrame("10.0.0." + std::to_string(n) + "/PEER", "20261215 9 0 0  0", ""));
  }
  return c;
}

// A configuration with one peer to dial, written once per run and removed
// at its end.
struct TConfigDir {
  TConfigDir() {
    std::ofstream(Dir.Path() / "ZorvikSrv.ini")
        << "[General]\nServerCount=1\n[Server1]\nIP=10.0.0.1\n";
  }
  testsupport::TTempDir Dir{"zorvik-fuzz-"};
};

std::string ConfigDir() {
  static const TConfigDir config;
  return config.Dir.Path().string();
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::fake::ResetWorld();
  platform::fake::World().ExecutableDir = ConfigDir();
  platform::SetUnhandledErrorHandler([](const std::string&) {});
  relay::TRelayProcess process;
  relay::ComputeIdentity();
  relay::StartAll();
  auto& clients = *platform::fake::World().ListenerOn(ClientPort);
  auto& outgoing = *platform::fake::World().Dialers.at(0);
  outgoing.CompleteConnect();
  std::vector<TFakeStream*> connections{
      &clients.Accept().Stream, &clients.Accept().Stream,
      &platform::fake::World().ListenerOn(ServerPort)->Accept().Stream, &NewServerLink(1).Stream,
      &outgoing.Stream};
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    TFakeStream& c = *connections[(op / 8u) % connections.size()];
    switch (op % 8u) {
    case 4:
      c.FailNext = true;
      break;
    case 5:
      c.Drop();
      break;
    case 6:
      if (connections.size() < 32) connections.push_back(&clients.Accept().Stream);
      break;
    case 7:
      if (connections.size() < 32)
        connections.push_back(&NewServerLink(static_cast<std::uint8_t>(op)).Stream);
      break;
    default: {
      if (at >= size) break;
      const std::size_t wanted = data[at++];
      const std::size_t n = std::min(wanted, size - at);
      if (c.IsConnected) c.Inject(std::string(reinterpret_cast<const char*>(data + at), n));
      at += n;
    }
    }
    Check(relay::ConnectedClients->Count() <= static_cast<int>(clients.ActiveConnections()));
  }
  relay::StopAll();
  Check(relay::ConnectedClients->Count() == 0 && relay::ConnectedServers->Count() == 0);
  return 0;
}
