// Does the console close a server connection that does not log in within
// 30 s, block an address after ten wrong passwords while others log in, and
// report once on stderr a link closed for its unsent bound?
#include "tests/e2e/LinkFixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

namespace e2e {
namespace {

const std::string Password = "sesame-42";

// A link from another loopback address: the socket is bound to `source`
// before it dials.
TClient ConnectFrom(const char* source, int port) {
  TClient client(port);
  TFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    throw std::runtime_error(std::string("cannot connect from ") + source);
  }
  // The client takes over the bound socket in place of its own.
  if (::dup2(fd.Get(), client.Fd()) < 0) throw std::runtime_error("dup2");
  return client;
}

class Admission : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NAMED_NODES_WORK();
    TNodeConfig config = TNodeConfig::WithFreePorts();
    config.ServerPassword = Password;
    Hub = std::make_unique<TNamedNode>("HUB", config);
    ASSERT_TRUE(Hub->Ready()) << Hub->Stderr();
  }
  void TearDown() override {
    if (Hub && CleanStop) ExpectCleanStop(*Hub);
  }
  int ServerPort() const { return Hub->Config().ServerPort; }
  int ClientPort() const { return Hub->Config().ClientPort; }
  std::string Login(const std::string& identity, const std::string& password) {
    return LoginFrame(identity, Stamps.Next(), password);
  }
  // True when a FORWARD frame sent on the link reaches a local client: the
  // link has logged in.
  bool Carries(TClient& link, const std::string& identity) {
    TClient witness = Registered(ClientPort(), "witness" + std::to_string(++Witnesses));
    const std::string name = "witness" + std::to_string(Witnesses);
    link.Send(ForwardFrame(identity, Stamps.Next(), ClientFrame("ralph", "FORWARD", name, "hi")));
    return witness.ReceiveFrame(2s) == DeliveryFrame("hi");
  }

  std::unique_ptr<TNamedNode> Hub;
  TTimestamps Stamps;
  bool CleanStop = true;
  int Witnesses = 0;
};

TEST_F(Admission, ServerConnectionThatDoesNotLogInIsClosedAfter30Seconds) {
  TClient silent(ServerPort());
  TClient loggedIn(ServerPort());
  loggedIn.Send(Login("10.1.1.1/PEERONE", Password));
  ASSERT_TRUE(Carries(loggedIn, "10.1.1.1/PEERONE"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.IsClosedByPeer(40s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 28s) << "closed too soon";
  EXPECT_TRUE(Carries(loggedIn, "10.1.1.1/PEERONE")) << "a logged-in link has no deadline";
}

TEST_F(Admission, TenWrongPasswordsBlockTheAddressAndOthersStillLogIn) {
  TClient openBefore(ServerPort());
  for (int i = 0; i < 10; ++i) {
    TClient guess(ServerPort());
    guess.Send(Login("10.9.9.9/GUESS", "wrong" + std::to_string(i)));
    ASSERT_TRUE(guess.IsClosedByPeer()) << "wrong password " << i;
  }
  TClient refused(ServerPort());
  EXPECT_TRUE(refused.IsClosedByPeer(2s)) << "refused at accept";
  openBefore.Send(Login("10.9.9.9/GUESS", Password));
  EXPECT_TRUE(openBefore.IsClosedByPeer(2s)) << "not judged while blocked";
  TClient other = ConnectFrom("127.0.0.2", ServerPort());
  other.Send(Login("10.2.2.2/OTHER", Password));
  EXPECT_TRUE(Carries(other, "10.2.2.2/OTHER")) << "another address logs in at once";
}

TEST_F(Admission, LinkClosedForItsUnsentBoundIsReportedOnce) {
  TClient link(ServerPort());
  const int small = 4096;
  ::setsockopt(link.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  link.Send(Login("10.1.1.1/PEERONE", Password));
  ASSERT_TRUE(Carries(link, "10.1.1.1/PEERONE"));
  TClient alice = Registered(ClientPort(), "alice");
  // The link never reads: 96 MiB for a name nobody here bears pile up on it.
  const std::string body((1u << 20) - 100, 'x');
  for (int i = 0; i < 96; ++i) {
    ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "nobody", body)));
  }
  // alice's message to herself proves the node handled all she sent.
  alice.Send(ClientFrame("alice", "FORWARD", "alice", "done"));
  EXPECT_EQ(alice.ReceiveFrame(20s), DeliveryFrame("done"));
  // More for the link, which is down now, must not report again.
  alice.Send(ClientFrame("alice", "FORWARD", "nobody", body));
  alice.Send(ClientFrame("alice", "FORWARD", "alice", "done"));
  EXPECT_EQ(alice.ReceiveFrame(20s), DeliveryFrame("done"));
  CleanStop = false;
  const std::optional<TExit> exit = Hub->Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << exit->Describe();
  sockaddr_in local{};
  socklen_t length = sizeof local;
  ::getsockname(link.Fd(), reinterpret_cast<sockaddr*>(&local), &length);
  // One line, whatever the log level, with the console's timestamp first.
  const std::regex once(R"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z warning: )"
                        "server link from 127\\.0\\.0\\.1:" +
                        std::to_string(ntohs(local.sin_port)) +
                        " closed: more than 64 MiB waiting to be sent\n");
  EXPECT_TRUE(std::regex_match(Hub->Stderr(), once)) << Hub->Stderr();
}

} // namespace
} // namespace e2e
