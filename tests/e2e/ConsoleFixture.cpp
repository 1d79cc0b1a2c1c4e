#include "tests/e2e/ConsoleFixture.h"

#include <optional>
#include <string_view>

using namespace std::string_view_literals;

namespace e2e {
namespace {

bool IsProbeDelivery(std::string_view frame) {
  const std::size_t nul = frame.find('\0');
  return nul != std::string_view::npos && frame.substr(nul + 1).starts_with("FORWARD\0probe-"sv);
}

} // namespace

void ConsoleTest::SetUp() {
  Node = std::make_unique<TNode>(TNodeConfig::WithFreePorts());
  ASSERT_TRUE(Node->Ready()) << "the console did not start:\n" << Node->Stderr();
}

void ConsoleTest::TearDown() {
  if (!Node) return;
  const std::optional<TExit> exit = Node->Stop();
  ASSERT_TRUE(exit.has_value()) << "the console did not stop on SIGTERM";
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
  EXPECT_EQ(SanitizerReport(Node->Stderr()), "");
}

void ConsoleTest::Sync(TClient& client, std::string_view name) {
  ASSERT_EQ(RegisterAndWait(client, name, "sync-" + std::to_string(++SyncCount)), "");
}

void ConsoleTest::SyncAfterDrop(TClient& client, std::string_view name) {
  constexpr int MaxProbes = 20;
  std::string last;
  for (int probe = 0; probe < MaxProbes; ++probe) {
    last = "probe-" + std::to_string(++SyncCount);
    ASSERT_TRUE(client.Send(RegisterFrames(name, last))) << client.LastError();
    const std::optional<std::string> frame = client.ReceiveFrame(QuietPeriod);
    if (!frame) continue;
    // Probes sent after the first that came back are not dropped: drain them.
    std::optional<std::string> next = frame;
    while (next && *next != DeliveryFrame(last)) {
      EXPECT_TRUE(IsProbeDelivery(*next)) << Printable(*next);
      next = client.ReceiveFrame();
    }
    ASSERT_TRUE(next.has_value()) << client.LastError();
    return;
  }
  FAIL() << "no probe came back after " << MaxProbes << " tries: " << client.LastError();
}

} // namespace e2e
