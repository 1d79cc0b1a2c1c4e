// Do server links of both kinds hold 64 MiB of unsent bytes, a client's four
// times, probe a silent peer, and report once when closed for that bound?
#include "FakeNode.h"
#include "platform/EventLog.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The reconnect timer of the link at that position.
using platform::fake::TFakeStream;
using platform::fake::World;
using namespace testsupport;

class ServerLinkBound : public testing::Test {
protected:
  ServerLinkBound()
      : Node("[Connection]\nServerPassword=pw\n[General]\nServerCount=1\n"
             "[Server1]\nIP=10.0.0.1\nPassword=pw\n") {
    platform::SetLogSink([this](platform::TLogLevel level, const std::string& m) {
      if (level == platform::TLogLevel::Warning) Notices.push_back(m);
    });
    platform::SetUnhandledErrorHandler([this](const std::string& m) { Errors.push_back(m); });
    Node.Start();
    World().Dialers.at(0)->CompleteConnect();
    World().Dialers.at(0)->TakeSent();
    Incoming = &Node.Listener(6667).Accept({{10, 0, 0, 3}, 41000});
    Incoming->Inject(LoginFrame("10.0.0.3/IN", "20261215 8 0 0  0", "pw"));
    Alice = &Node.NamedClient("alice");
  }
  ~ServerLinkBound() override {
    platform::SetLogSink(nullptr);
    platform::SetUnhandledErrorHandler(nullptr);
  }
  // One client frame of about a MiB for a name no local client bears: it
  // goes to both links, whose peers read nothing; a test sets their Unsent
  // to script what the peers left unread before.
  void SendMiB() {
    Alice->Inject(ClientFrame("alice", "FORWARD", "nobody", std::string((1u << 20) - 64, 'x')));
  }
  TFakeNode Node;
  platform::fake::TFakeConnection* Incoming = nullptr;
  platform::fake::TFakeConnection* Alice = nullptr;
  std::vector<std::string> Notices, Errors;
};

TEST_F(ServerLinkBound, BothKindsGetTheLinkBoundAndKeepalive) {
  const std::vector<const TFakeStream*> links{&World().Dialers.at(0)->Stream, &Incoming->Stream};
  for (const TFakeStream* link : links) {
    EXPECT_EQ(link->MaxUnsent, relay::ServerLinkMaxUnsentBytes);
    ASSERT_TRUE(link->KeepAlive.has_value());
    const platform::TKeepAlive& k = *link->KeepAlive;
    // Dead within 30 s when idle and when data waits.
    EXPECT_LE(k.IdleSeconds + k.IntervalSeconds * k.Probes, 30u);
    EXPECT_GT(k.Probes, 0u);
    EXPECT_LE(k.UserTimeoutMilliseconds, 30'000u);
    EXPECT_GT(k.UserTimeoutMilliseconds, 0u);
  }
  EXPECT_EQ(Alice->Stream.MaxUnsent, platform::MaxUnsentBytes) << "clients keep theirs";
}

TEST_F(ServerLinkBound, BurstPastAClientsBoundKeepsTheLinksUp) {
  World().Dialers.at(0)->Stream.Unsent = platform::MaxUnsentBytes;
  Incoming->Stream.Unsent = platform::MaxUnsentBytes;
  SendMiB();
  EXPECT_TRUE(World().Dialers.at(0)->Connected());
  EXPECT_TRUE(Incoming->Connected());
  EXPECT_GT(Incoming->Stream.Unsent, platform::MaxUnsentBytes);
  EXPECT_TRUE(Notices.empty());
}

TEST_F(ServerLinkBound, LinksClosedForTheirBoundAreReportedOnceAndTheOutgoingOneRedials) {
  World().Dialers.at(0)->Stream.Unsent = relay::ServerLinkMaxUnsentBytes - 1000;
  Incoming->Stream.Unsent = relay::ServerLinkMaxUnsentBytes - 1000;
  SendMiB();
  EXPECT_FALSE(Incoming->Connected());
  EXPECT_FALSE(World().Dialers.at(0)->Connected());
  ASSERT_EQ(Notices.size(), 2u);
  EXPECT_EQ(Notices[0], "server link from 10.0.0.3:41000 closed: more than 64 MiB waiting to be "
                        "sent");
  EXPECT_EQ(Notices[1], "server link to 10.0.0.1:6667 closed: more than 64 MiB waiting to be "
                        "sent; it is dialled again at the next tick");
  EXPECT_TRUE(Errors.empty()) << "never through the channel the tray shows in a box";
  SendMiB();
  EXPECT_EQ(Notices.size(), 2u) << "a link that is down reports nothing more";
  LinkTimer(0).Fire();
  EXPECT_EQ(World().Dialers.at(0)->Attempts, 2);
}

TEST_F(ServerLinkBound, OtherSendFailuresAreNotReported) {
  Incoming->FailNextSend();
  World().Dialers.at(0)->FailNextSend();
  SendMiB();
  EXPECT_FALSE(Incoming->Connected());
  EXPECT_TRUE(Notices.empty());
}

} // namespace
