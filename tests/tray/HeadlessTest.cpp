// Does the tray program run its node where it has no display to show its icon
// on (Qt's offscreen platform, no DISPLAY at all, a DISPLAY nobody serves),
// relay for its clients there, and end cleanly on SIGTERM?
#include "tests/support/Frames.h"
#include "tests/support/TClient.h"
#include "tests/support/TNode.h"
#include "tests/tray/TrayFixture.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace traytest {
namespace {

constexpr auto ExitTimeout = 10s;

struct THeadlessCase {
  const char* Name;
  // Added to an environment that has no display, tray host or session bus.
  std::vector<std::string> Environment;
};

void PrintTo(const THeadlessCase& headless, std::ostream* out) { *out << headless.Name; }

// A display number with no X server's socket, so a connection to it fails.
std::string UnservedDisplay() {
  for (int n = 4900; n < 5000; ++n) {
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
      return ":" + std::to_string(n);
  }
  return ":4999";
}

class TrayWithoutADisplay : public ::testing::TestWithParam<THeadlessCase> {
protected:
  void SetUp() override {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                                 "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER"})
      ::unsetenv(variable);
  }

  void TearDown() override {
    if (Program) {
      EXPECT_EQ(SanitizerReport(Program->Stderr()), "");
    }
  }

  std::unique_ptr<TNode> Program;
};

TEST_P(TrayWithoutADisplay, RelaysAndEndsCleanlyOnSigterm) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  TNodeOptions options;
  options.Program = ZORVIK_TRAY_PATH;
  options.Environment = SanitizerEnvironment();
  for (const std::string& entry : GetParam().Environment) options.Environment.push_back(entry);
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  Program = std::make_unique<TNode>(options);
  ASSERT_TRUE(Program->Ready()) << "ZorvikSrv did not start listening:\n" << Program->Stderr();

  TClient bob(config.ClientPort);
  TClient alice(config.ClientPort);
  // A first frame names its connection; bob's own message coming back then
  // proves his name is known before alice sends.
  ASSERT_TRUE(bob.Send(Frame("bob") + ClientFrame("bob", "FORWARD", "bob", "ready")))
      << bob.LastError();
  EXPECT_EQ(Printable(bob.ReceiveFrame().value_or(bob.LastError())),
            Printable(DeliveryFrame("ready")));
  ASSERT_TRUE(alice.Send(Frame("alice") + ClientFrame("alice", "FORWARD", "bob", "hi")))
      << alice.LastError();
  EXPECT_EQ(Printable(bob.ReceiveFrame().value_or(bob.LastError())),
            Printable(DeliveryFrame("hi")));

  Program->Signal(SIGTERM);
  const std::optional<TExit> exit = Program->WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "ZorvikSrv did not end on SIGTERM";
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Program->Stderr();
  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, TrayWithoutADisplay,
    ::testing::Values(THeadlessCase{"OffscreenPlatform", {"QT_QPA_PLATFORM=offscreen"}},
                      THeadlessCase{"NoDisplay", {}},
                      THeadlessCase{"UnservedDisplay", {"DISPLAY=" + UnservedDisplay()}}),
    [](const ::testing::TestParamInfo<THeadlessCase>& param) { return param.param.Name; });

} // namespace
} // namespace traytest
