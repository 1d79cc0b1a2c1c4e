// Does a tick give up a TCP connect that has been pending for a whole tick
// and dial again, while it waits for a name lookup that is still running?
#include "FakeNode.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"

#include <gtest/gtest.h>

namespace {

// The reconnect timer of the link at that position.
using platform::TDialState;
using platform::fake::TFakeClientSocket;
using platform::fake::World;
using namespace testsupport;

class HungDial : public testing::Test {
protected:
  // A peer given by name: each attempt looks it up first.
  HungDial() : Node("[General]\nServerCount=1\n[Server1]\nIP=peer.lan\nPassword=pw\n") {
    World().Hosts["peer.lan"] = {{10, 0, 0, 1}};
    Node.Start();
  }
  static TFakeClientSocket& Dialer() { return *World().Dialers.at(0); }
  static void Tick() { LinkTimer(0).Fire(); }
  TFakeNode Node;
};

TEST_F(HungDial, ConnectPendingSinceThePreviousTickIsStartedAnew) {
  Dialer().Resolve(); // the dial of StartAll now waits in the TCP connect
  ASSERT_EQ(Dialer().DialState(), TDialState::Connecting);
  Tick();
  EXPECT_EQ(Dialer().Attempts, 2) << "the hung connect is given up and dialled again";
  EXPECT_EQ(Dialer().DialState(), TDialState::Resolving);
  Dialer().Resolve();
  Tick();
  EXPECT_EQ(Dialer().Attempts, 3) << "the attempt of the previous tick hung too";
  // The peer is reachable again: the attempt of that tick logs in.
  Dialer().CompleteConnect();
  EXPECT_EQ(Printable(Dialer().TakeSent()),
            Printable(LoginFrame("10.0.0.5/testhost", "20261215 9 3 7 45", "pw")));
  Tick();
  EXPECT_EQ(Dialer().Attempts, 3) << "an established link ignores the tick";
}

TEST_F(HungDial, RunningLookupIsWaitedFor) {
  Tick();
  EXPECT_EQ(Dialer().Attempts, 1) << "no attempt while the lookup runs";
  EXPECT_FALSE(Dialer().LookupAbandoned);
  // The lookup ended after that tick: its connect gets a whole tick.
  Dialer().Resolve();
  Tick();
  EXPECT_EQ(Dialer().Attempts, 1);
  EXPECT_EQ(Dialer().DialState(), TDialState::Connecting);
  Tick();
  EXPECT_EQ(Dialer().Attempts, 2);
}

TEST_F(HungDial, ConnectThatFailedIsDialledAtTheNextTickAsBefore) {
  Dialer().RefuseConnect();
  Tick();
  EXPECT_EQ(Dialer().Attempts, 2);
  Dialer().Resolve();
  Dialer().RefuseConnect();
  Tick();
  EXPECT_EQ(Dialer().Attempts, 3);
}

} // namespace
