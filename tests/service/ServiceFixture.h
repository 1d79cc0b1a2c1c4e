// Shared by the service's real-process tests. The test plays systemd: it
// starts a copy of ZorvikService beside a ZorvikSrv.ini, with NOTIFY_SOCKET
// naming its own socket, and reads the service's reports there.
//
// Each run gets UTS and mount namespaces of its own: the host name is
// "localhost", found in a hosts file of its own, and names are looked up in
// that file only, so that no run ever makes a DNS query.
#pragma once

#include "tests/service/NotifySocket.h"
#include "tests/support/Frames.h"
#include "tests/support/Registration.h"
#include "tests/support/TClient.h"
#include "tests/support/TNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace servicetest {

using namespace testsupport;
using namespace std::chrono_literals;

// Long enough to notice a stray delivery on loopback, short enough to keep
// the suite quick.
inline constexpr auto QuietPeriod = 300ms;
inline constexpr auto ExitTimeout = 10s;

// The service program that this build made.
std::string ServicePath();

// The stderr lines of a run.
std::vector<std::string> StderrLines(const std::string& stderrText);

// Options to run the service with the configuration, in its own UTS and mount
// namespaces, told about the notify socket (none: NOTIFY_SOCKET is unset).
TNodeOptions ServiceOptions(const TNodeConfig& config, const TNotifySocket* notify);

// One running service per test on fresh ports, waited for until READY=1,
// stopped at the end with SIGTERM, which must end it cleanly.
class ServiceTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // What SetUp starts the service with; fixtures for others override it.
  virtual TNodeConfig ServiceConfig() { return TNodeConfig::WithFreePorts(); }

  int ClientPort() const { return Config.ClientPort; }
  // A client that has registered under the name.
  TClient Register(std::string_view name);
  // Sends a frame from name to name and waits for it to come back: it proves
  // that everything the client sent before has been handled.
  void Sync(TClient& client, std::string_view name);
  // SIGTERM; expects STOPPING=1, an exit with status 0 and nothing on stderr
  // (when quiet) or at least no sanitizer report.
  void ExpectCleanStop(bool quiet = true);

  TNodeConfig Config;
  TNotifySocket Notify;
  std::unique_ptr<TNode> Node;

private:
  int SyncCount = 0;
};

} // namespace servicetest
