// Does the console deliver each frame exactly, to one name or to "*", however it is cut up?
#include "tests/e2e/ConsoleFixture.h"

#include <thread>

namespace e2e {
namespace {

TEST(Frames, BuildTheExactWireBytes) {
  EXPECT_EQ(ClientFrame("alice", "FORWARD", "bob", "hi"), "20\0alice\0FORWARD\0bob\0hi"s);
  EXPECT_EQ(DeliveryFrame("hi"), "10\0FORWARD\0hi"s);
  EXPECT_EQ(Frame("bob"), "3\0bob"s);
}

class Delivery : public ConsoleTest {};

TEST_F(Delivery, NamedRecipientGetsTheBodyAndNobodyElseGetsAnything) {
  TClient bob = Connect();
  Sync(bob, "bob");
  TClient carol = Connect();
  Sync(carol, "carol");
  TClient alice = Connect();

  ASSERT_TRUE(alice.Send("20\0alice\0FORWARD\0bob\0hi"s)) << alice.LastError();
  const std::optional<std::string> frame = bob.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << bob.LastError();
  EXPECT_EQ(*frame, "10\0FORWARD\0hi"s);

  // Each one's own echo being the next frame it gets proves nothing else came.
  Sync(alice, "alice");
  Sync(carol, "carol");
  Sync(bob, "bob");
}

TEST_F(Delivery, StarReachesEveryConnectionIncludingSenderAndSilentOnes) {
  // Connections are accepted in order, so the later sender's frame is read
  // only after the silent one is known.
  TClient silent = Connect();
  TClient bob = Connect();
  Sync(bob, "bob");
  TClient alice = Connect();

  ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "*", "to all"))) << alice.LastError();
  for (TClient* client : {&alice, &bob, &silent}) {
    const std::optional<std::string> frame = client->ReceiveFrame();
    ASSERT_TRUE(frame.has_value()) << client->LastError();
    EXPECT_EQ(*frame, DeliveryFrame("to all"));
  }
  Sync(alice, "alice");
  Sync(bob, "bob");
  EXPECT_TRUE(silent.ExpectNothing(QuietPeriod)) << silent.LastError();
}

TEST_F(Delivery, TwoFramesInOneWriteAreBothDeliveredInOrder) {
  TClient bob = Connect();
  Sync(bob, "bob");
  TClient alice = Connect();

  ASSERT_TRUE(alice.Send(ClientFrame("alice", "FORWARD", "bob", "one") +
                         ClientFrame("alice", "FORWARD", "bob", "two")))
      << alice.LastError();
  const std::optional<std::string> both =
      bob.ReceiveExactly(DeliveryFrame("one").size() + DeliveryFrame("two").size());
  ASSERT_TRUE(both.has_value()) << bob.LastError();
  EXPECT_EQ(*both, DeliveryFrame("one") + DeliveryFrame("two"));
  Sync(bob, "bob");
}

TEST_F(Delivery, FrameSentOneByteAtATimeIsDeliveredOnceWhole) {
  TClient bob = Connect();
  Sync(bob, "bob");
  TClient alice = Connect();

  const std::string frame = ClientFrame("alice", "FORWARD", "bob", "slowly");
  for (std::size_t i = 0; i + 1 < frame.size(); ++i) {
    ASSERT_TRUE(alice.Send(frame.substr(i, 1))) << alice.LastError();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(bob.ExpectNothing(QuietPeriod)) << bob.LastError();
  ASSERT_TRUE(alice.Send(frame.substr(frame.size() - 1))) << alice.LastError();
  const std::optional<std::string> got = bob.ReceiveFrame();
  ASSERT_TRUE(got.has_value()) << bob.LastError();
  EXPECT_EQ(*got, DeliveryFrame("slowly"));
  Sync(bob, "bob");
}

} // namespace
} // namespace e2e
