// Feeds arbitrary bytes, in chunks the input chooses, into client connections
// and server links (logged in and not) of one node on the fake platform.
//
// Input: a sequence of steps. Each step is one byte naming the action and the
// connection, then for injections a length byte and that many bytes:
//   action = byte % 8: 0-3 inject into connection (byte / 8) % Connections,
//   4 make its next send fail, 5 close it from the peer side, 6 a new client
//   connection, 7 a new server connection that logs in.
#include "platform/fake/FakePlatform.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/Common.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::fake::TFakeConnection;

constexpr int ClientPort = 6666;
constexpr int ServerPort = 6667;

std::string Frame(const std::string& payload) {
  return std::to_string(payload.size()) + '\0' + payload;
}

TFakeConnection& NewServerLink(std::uint8_t n) {
  auto& c = platform::fake::World().ListenerOn(ServerPort)->Accept();
  c.Inject(Frame("10.0.0." + std::to_string(n) + "/PEER" + '\0' + "20261215 9 0 0  0" + '\0' +
                 "LOGIN" + '\0'));
  return c;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::fake::ResetWorld();
  platform::SetUnhandledErrorHandler([](const std::string&) {});
  relay::TRelayProcess process;
  relay::ComputeIdentity();
  relay::StartAll();
  auto& clients = *platform::fake::World().ListenerOn(ClientPort);
  std::vector<TFakeConnection*> connections{
      &clients.Accept(), &clients.Accept(),
      &platform::fake::World().ListenerOn(ServerPort)->Accept(), &NewServerLink(1)};
  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    TFakeConnection& c = *connections[(op / 8u) % connections.size()];
    switch (op % 8u) {
    case 4:
      c.FailNextSend();
      break;
    case 5:
      c.PeerClose();
      break;
    case 6:
      if (connections.size() < 32) connections.push_back(&clients.Accept());
      break;
    case 7:
      if (connections.size() < 32)
        connections.push_back(&NewServerLink(static_cast<std::uint8_t>(op)));
      break;
    default: {
      if (at >= size) break;
      const std::size_t wanted = data[at++];
      const std::size_t n = std::min(wanted, size - at);
      if (c.Connected()) c.Inject(std::string(reinterpret_cast<const char*>(data + at), n));
      at += n;
    }
    }
    Check(relay::ConnectedClients->Count() <= static_cast<int>(clients.ActiveConnections()));
  }
  relay::StopAll();
  Check(relay::ConnectedClients->Count() == 0 && relay::ConnectedServers->Count() == 0);
  return 0;
}
