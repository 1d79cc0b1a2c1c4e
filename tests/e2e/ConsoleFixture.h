// Shared by the console's real-process tests: one console node per test on
// fresh ports, stopped at the end with SIGTERM, which must end it cleanly and
// without any sanitizer report.
#pragma once

#include "tests/support/Frames.h"
#include "tests/support/Registration.h"
#include "tests/support/TClient.h"
#include "tests/support/TNode.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace e2e {

using namespace testsupport;
using namespace std::chrono_literals;
using namespace std::string_literals;

// Long enough to notice a stray delivery on loopback, short enough to keep
// the suite quick.
inline constexpr auto QuietPeriod = 200ms;

class ConsoleTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  int ClientPort() const { return Node->Config().ClientPort; }
  TClient Connect() const { return TClient(ClientPort()); }
  // Registers the client under name again (RegisterAndWait): it proves that
  // everything the client sent before has been handled.
  void Sync(TClient& client, std::string_view name);
  // Like Sync, but for a connection whose receive buffer may just have been
  // dropped together with whatever arrived in the same read: sends a fresh
  // probe until one comes back (bounded), then waits for the last one.
  void SyncAfterDrop(TClient& client, std::string_view name);

  std::unique_ptr<TNode> Node;

private:
  int SyncCount = 0;
};

} // namespace e2e
