// Does SIGTSTP pause the service, so that what arrives waits with every
// connection open, and does the next request of any kind resume it, handling
// what waited in order?
#include "tests/service/ServiceFixture.h"

#include <csignal>
#include <optional>
#include <string>

namespace servicetest {
namespace {

class ServicePause : public ServiceTest {
protected:
  void Pause() {
    Node->Signal(SIGTSTP);
    ASSERT_TRUE(Notify.WaitFor("STATUS=Paused")) << Notify.Log();
  }
  void Send(TClient& from, const std::string& body) {
    ASSERT_TRUE(from.Send(ClientFrame("alice", "FORWARD", "bob", body))) << from.LastError();
  }
  void ExpectDelivery(TClient& to, const std::string& body) {
    const std::optional<std::string> frame = to.ReceiveFrame();
    ASSERT_TRUE(frame.has_value()) << "no " << body << ": " << to.LastError();
    EXPECT_EQ(*frame, DeliveryFrame(body));
  }
};

TEST_F(ServicePause, MessagesWaitUntilContinueAndThenArriveInOrder) {
  TClient bob = Register("bob");
  TClient alice = Register("alice");
  Pause();
  Send(alice, "one");
  Send(alice, "two");
  Send(alice, "three");
  // A newcomer is let in by the kernel, and heard after the continue.
  TClient carol(ClientPort());
  ASSERT_TRUE(carol.Send(Frame("carol") + ClientFrame("carol", "FORWARD", "carol", "me")))
      << carol.LastError();
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod)) << bob.LastError();
  EXPECT_TRUE(carol.ExpectNothing(QuietPeriod)) << carol.LastError();

  Node->Signal(SIGCONT);
  EXPECT_TRUE(Notify.WaitForPrefix("STATUS=Running; ")) << Notify.Log();
  ExpectDelivery(bob, "one");
  ExpectDelivery(bob, "two");
  ExpectDelivery(bob, "three");
  ExpectDelivery(carol, "me");
  Sync(alice, "alice");
}

TEST_F(ServicePause, StopWhilePausedFirstHandlesWhatWaited) {
  TClient bob = Register("bob");
  TClient alice = Register("alice");
  Pause();
  Send(alice, "last words");
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod)) << bob.LastError();

  ExpectCleanStop();
  ExpectDelivery(bob, "last words");
  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
  EXPECT_TRUE(alice.IsClosedByPeer()) << alice.LastError();
}

TEST_F(ServicePause, PauseWhilePausedHandlesWhatWaitedAndPausesAgain) {
  TClient bob = Register("bob");
  TClient alice = Register("alice");
  Pause();
  Send(alice, "before");
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod)) << bob.LastError();

  Node->Signal(SIGTSTP);
  EXPECT_TRUE(Notify.WaitForPrefix("STATUS=Running; ")) << Notify.Log();
  ASSERT_TRUE(Notify.WaitFor("STATUS=Paused")) << Notify.Log();
  ExpectDelivery(bob, "before");
  Send(alice, "after");
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod)) << bob.LastError();

  Node->Signal(SIGCONT);
  ExpectDelivery(bob, "after");
}

} // namespace
} // namespace servicetest
