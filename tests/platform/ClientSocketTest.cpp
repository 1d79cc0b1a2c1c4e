// The dialling socket against the platform's own listener on 127.0.0.1.
#include "UvTestSupport.h"

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace uvtest {
namespace {

using platform::TConnection;
using platform::TErrorEvent;

class TClientSocketTest : public TUvTest {
protected:
  void SetUp() override {
    TUvTest::SetUp();
    Listener = platform::NewServerSocket();
    Listener->Port = FreePort();
    Listener->OnClientRead = [](TConnection& client) {
      if (client.ReceiveText() == "ping") client.SendText("pong");
    };
    Listener->Open();
    Client = platform::NewClientSocket();
    Client->Host = "localhost";
    Client->Port = Listener->Port;
    Client->OnConnect = [this](TConnection& self) {
      ++Connects;
      self.SendText("ping");
    };
    Client->OnRead = [this](TConnection& self) { Answer += self.ReceiveText(); };
    Client->OnDisconnect = [this](TConnection&) { ++Disconnects; };
  }

  std::unique_ptr<platform::TServerSocket> Listener;
  std::unique_ptr<platform::TClientSocket> Client;
  int Connects = 0;
  int Disconnects = 0;
  std::string Answer;
};

TEST_F(TClientSocketTest, ConnectsTalksClosesAndDialsAgain) {
  Client->Open();
  EXPECT_TRUE(Client->Active());
  Client->Open(); // pending already: nothing more
  ASSERT_TRUE(RunUntil([&] { return Answer == "pong"; }));
  EXPECT_EQ(Connects, 1);
  EXPECT_TRUE(Client->Connected());
  EXPECT_EQ(Listener->ActiveConnections(), 1u);

  Client->Close();
  EXPECT_EQ(Disconnects, 1);
  EXPECT_FALSE(Client->Active());
  EXPECT_FALSE(Client->Connected());
  EXPECT_TRUE(RunUntil([&] { return Listener->ActiveConnections() == 0; }));

  Answer.clear();
  Client->Open();
  ASSERT_TRUE(RunUntil([&] { return Answer == "pong"; }));
  EXPECT_EQ(Connects, 2);
  Client.reset(); // destruction raises nothing
  EXPECT_EQ(Disconnects, 1);
  EXPECT_TRUE(RunUntil([&] { return Listener->ActiveConnections() == 0; }));
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TClientSocketTest, RefusedAttemptRaisesConnectError) {
  Client->Host = "127.0.0.1";
  Client->Port = FreePort();
  int errors = 0;
  Client->OnError = [&](TConnection& self, TErrorEvent kind, int& code) {
    ++errors;
    EXPECT_EQ(kind, TErrorEvent::Connect);
    EXPECT_EQ(code, ECONNREFUSED);
    EXPECT_FALSE(Client->Active());
    EXPECT_EQ(&self, Client.get());
    code = 0;
  };
  Client->Open();
  ASSERT_TRUE(RunUntil([&] { return errors == 1; }));
  EXPECT_FALSE(Client->Active());
  EXPECT_EQ(Connects, 0);
  EXPECT_EQ(Disconnects, 0);
  EXPECT_TRUE(Reports.empty());
}

// Sockets made while it lives are in a network namespace of their own, with
// no interface up and so no route: a connect there fails at once.
class TNoRouteNamespace {
public:
  TNoRouteNamespace() : Home(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)) {
    Entered = Home >= 0 && ::unshare(CLONE_NEWNET) == 0;
  }
  ~TNoRouteNamespace() {
    if (Entered && ::setns(Home, CLONE_NEWNET) != 0) std::abort();
    if (Home >= 0) ::close(Home);
  }
  TNoRouteNamespace(const TNoRouteNamespace&) = delete;
  TNoRouteNamespace& operator=(const TNoRouteNamespace&) = delete;
  bool Entered = false;

private:
  int Home = -1;
};

// A dotted address is dialled inside Open; a connect the kernel refuses
// there and then must still come as a later event, not inside Open.
TEST_F(TClientSocketTest, DottedAddressIsDialledAtOnceAndFailsOnlyAsALaterEvent) {
  const TNoRouteNamespace isolated;
  if (!isolated.Entered) GTEST_SKIP() << "cannot make a network namespace (needs root)";
  Client->Host = "10.0.0.1";
  std::vector<int> codes;
  Client->OnError = [&](TConnection&, TErrorEvent kind, int& code) {
    EXPECT_EQ(kind, TErrorEvent::Connect);
    EXPECT_FALSE(Client->Active()) << "the attempt is over before the handler runs";
    codes.push_back(code);
    code = 0;
  };
  Client->Open();
  EXPECT_TRUE(codes.empty()) << "the failure came inside Open";
  EXPECT_EQ(Client->DialState(), platform::TDialState::Connecting);
  Client->Open(); // pending: nothing more
  ASSERT_TRUE(RunUntil([&] { return !codes.empty(); }));
  EXPECT_EQ(codes, std::vector<int>{ENETUNREACH});
  EXPECT_EQ(Client->DialState(), platform::TDialState::Idle);

  // Given up before the loop turns, it raises nothing.
  Client->Open();
  Client->Close();
  RunFor(50ms);
  EXPECT_EQ(codes.size(), 1u);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TClientSocketTest, AbandonedAttemptRaisesNothing) {
  Client->Open();
  Client->Close();
  EXPECT_FALSE(Client->Active());
  RunFor(100ms);
  EXPECT_EQ(Connects, 0);
  EXPECT_EQ(Disconnects, 0);
  EXPECT_EQ(Listener->ActiveConnections(), 0u);

  // Closed with the answer unread, the client resets the connection.
  Listener->OnClientError = [](TConnection&, TErrorEvent, int& code) { code = 0; };
  Client->Open();
  ASSERT_TRUE(RunUntil([&] { return Connects == 1; }));
  Client->Close();
  // Dropped while dialling this time: the socket goes away at once.
  Client->Open();
  Client.reset();
  RunFor(100ms);
  EXPECT_EQ(Connects, 1);
  EXPECT_EQ(Disconnects, 1);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TClientSocketTest, OpenWithoutHostThrows) {
  Client->Host.clear();
  EXPECT_THROW(Client->Open(), std::runtime_error);
  EXPECT_FALSE(Client->Active());
}

} // namespace
} // namespace uvtest
