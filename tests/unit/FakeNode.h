// A relay node on the fake platform, with its configuration file in a
// temporary directory, for driving the relay core deterministically.
#pragma once

#include "platform/fake/FakePlatform.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"
#include "tests/support/Frames.h"
#include "tests/support/ServerFrames.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace testsupport {

// The reconnect timer of outgoing link `index`.
inline platform::fake::TFakeTimer& LinkTimer(int index) {
  return static_cast<platform::fake::TFakeTimer&>(
      *relay::ConnectedToServers->Items(index).ReconnectTimer);
}

class TFakeNode {
public:
  // Writes the configuration file (none when ini is null), then runs the
  // process start sequence; Start runs ComputeIdentity and StartAll.
  explicit TFakeNode(const char* ini = "") : Files("zorvik-unit-") {
    platform::fake::ResetWorld();
    if (ini) std::ofstream(Dir() / relay::ConfigFileName) << ini;
    platform::fake::World().ExecutableDir = Dir().string();
    Process = std::make_unique<relay::TRelayProcess>();
  }
  TFakeNode(const TFakeNode&) = delete;
  TFakeNode& operator=(const TFakeNode&) = delete;

  void Start() {
    relay::ComputeIdentity();
    relay::StartAll();
  }

  platform::fake::TFakeServerSocket& Listener(int port) {
    auto* listener = platform::fake::World().ListenerOn(port);
    if (!listener) throw std::logic_error("no listener open on port " + std::to_string(port));
    return *listener;
  }

  // A client connection that has announced its name with a first frame.
  platform::fake::TFakeConnection& NamedClient(const std::string& name, int port = 6666) {
    auto& c = Listener(port).Accept();
    c.Inject(testsupport::Frame(testsupport::Fields({name, "HELLO"})));
    return c;
  }

  const std::filesystem::path& Dir() const { return Files.Path(); }

  TTempDir Files; // first: it goes once the process sequence has ended
  std::unique_ptr<relay::TRelayProcess> Process;
};

} // namespace testsupport
