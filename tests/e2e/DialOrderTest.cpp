// Does a node dial its peers in the order of their sections, each logging in
// with its own section's password before it sends anything else?
#include "tests/e2e/LinkFixture.h"
#include "tests/support/PeerListener.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {
namespace {

// Both sections name the one listener this test plays, so the order in which
// their connections reach it is the order in which the node dialled them.
TEST(DialOrder, Server1IsDialledAndLoggedInBeforeServer2) {
  TPeerListener peer;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.Peers.push_back({"127.0.0.1", peer.Port(), "first"});
  config.Peers.push_back({"127.0.0.1", peer.Port(), "second"});
  TNodeOptions options;
  options.Ini = config.IniText();
  options.ReadyPort = config.ClientPort;
  TNode node(options);
  ASSERT_TRUE(node.Ready()) << node.Stderr();

  std::vector<std::string> passwords;
  for (int link = 0; link < 2; ++link) {
    std::optional<TFd> accepted = peer.Accept(DefaultTimeout);
    ASSERT_TRUE(accepted.has_value()) << "link " << link + 1 << " was not dialled";
    TClient connection(std::move(*accepted));
    const std::optional<std::string> frame = connection.ReceiveFrame();
    ASSERT_TRUE(frame.has_value()) << connection.LastError();
    const std::optional<TServerFrame> login = ParseServerFrame(*frame);
    ASSERT_TRUE(login.has_value()) << Printable(*frame);
    EXPECT_EQ(login->Command, "LOGIN") << Printable(*frame);
    passwords.push_back(login->Rest);
  }
  EXPECT_EQ(passwords, (std::vector<std::string>{"first", "second"}));
  const std::optional<TExit> exit = node.Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << node.Stderr();
}

} // namespace
} // namespace e2e
