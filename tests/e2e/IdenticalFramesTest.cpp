// Does a burst of identical messages, as benchmark tools and chatty scripts
// send, leave the node responsive, reach a peer with stamps that differ and
// keep to the clock, and cross a link fast and exactly once per message?
#include "tests/e2e/LinkFixture.h"

#include <set>

namespace e2e {
namespace {

using TClock = std::chrono::steady_clock;
using std::chrono::system_clock;

const std::string Password = "burst-7";
const std::string PeerOrigin = "10.4.4.4/PEERFOUR";
constexpr std::size_t CounterDigits = 6;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZORVIK_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZORVIK_TEST_SANITIZED 1
#endif
#ifdef ZORVIK_TEST_SANITIZED
// Sanitized nodes run several times slower. A node that searches for a free
// stamp per repeat needs far longer even unsanitized (9 s, and counting).
constexpr auto CrossingBound = 10s;
#else
constexpr auto CrossingBound = 2s;
#endif

std::string Repeated(const std::string& frame, std::size_t count) {
  std::string bytes;
  bytes.reserve(frame.size() * count);
  for (std::size_t i = 0; i < count; ++i) bytes += frame;
  return bytes;
}

// A plain clock text, or one followed by a 6-digit repeat counter.
bool IsStamp(std::string_view stamp) {
  if (stamp.size() != 17 && stamp.size() != 17 + CounterDigits) return false;
  for (const char c : stamp.substr(17)) {
    if (c < '0' || c > '9') return false;
  }
  return IsTimestampText(stamp.substr(0, 17));
}

TEST(IdenticalFrames, TenThousandInOneWriteStallNobodyAndEachLeavesWithItsOwnStamp) {
  constexpr std::size_t Burst = 10'000;
  ASSERT_NAMED_NODES_WORK();
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = Password;
  TNamedNode hub("HUB", config);
  ASSERT_TRUE(hub.Ready()) << hub.Stderr();
  TClient bob = Registered(config.ClientPort, "bob");
  TClient carol = Registered(config.ClientPort, "carol");
  TClient alice = Registered(config.ClientPort, "alice");

  // A logged-in peer that only reads; a message it carries to bob proves
  // the login was handled.
  TClient peer(config.ServerPort);
  TTimestamps peerStamps;
  const std::string login = LoginFrame(PeerOrigin, peerStamps.Next(), Password);
  const std::string hello = ForwardFrame(PeerOrigin, peerStamps.Next(),
                                         ClientFrame("pat", "FORWARD", "bob", "logged in"));
  ASSERT_TRUE(peer.Send(login + hello)) << peer.LastError();
  ASSERT_EQ(bob.ReceiveFrame(), DeliveryFrame("logged in")) << bob.LastError();

  const std::string same = ClientFrame("alice", "FORWARD", "nobody-here", "the same again");
  const auto sent = system_clock::now();
  const std::string before = TimestampText(sent);
  const std::string withinASecond = TimestampText(sent + 1s);
  const auto start = TClock::now();
  ASSERT_TRUE(alice.Send(Repeated(same, Burst))) << alice.LastError();
  ASSERT_TRUE(carol.Send(ClientFrame("carol", "FORWARD", "bob", "meanwhile"))) << carol.LastError();
  EXPECT_EQ(bob.ReceiveFrame(), DeliveryFrame("meanwhile")) << bob.LastError();
  const auto waited = TClock::now() - start;
  RecordProperty(
      "carol_waited_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()));
  EXPECT_LT(waited, 1s) << "carol's message waited "
                        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()
                        << " ms behind alice's burst";

  std::set<std::string> stamps;
  for (std::size_t i = 0; i < Burst; ++i) {
    const std::optional<std::string> frame = peer.ReceiveFrame();
    ASSERT_TRUE(frame.has_value()) << "frame " << i << ": " << peer.LastError();
    const std::string after = TimestampText(system_clock::now());
    const std::optional<TServerFrame> fields = ParseServerFrame(*frame);
    ASSERT_TRUE(fields.has_value()) << Printable(*frame);
    ASSERT_EQ(fields->Origin, hub.Identity());
    ASSERT_EQ(fields->Command, "FORWARD");
    ASSERT_EQ(fields->Rest, same);
    ASSERT_TRUE(IsStamp(fields->Timestamp)) << Printable(fields->Timestamp);
    // Never ahead of the clock, and within a second of the burst's start.
    const std::string clockPart = fields->Timestamp.substr(0, 17);
    ASSERT_LE(before, clockPart) << "frame " << i;
    ASSERT_LE(clockPart, after) << "frame " << i << " is stamped ahead of the clock";
    ASSERT_LE(clockPart, withinASecond) << "frame " << i;
    ASSERT_TRUE(stamps.insert(fields->Timestamp).second)
        << "frame " << i << " repeats the stamp " << Printable(fields->Timestamp);
  }
  EXPECT_EQ(stamps.begin()->size(), 17u) << "the first frame carries the plain clock text";
  EXPECT_TRUE(peer.ExpectNothing(LinkQuietPeriod)) << peer.LastError();
  ExpectCleanStop(hub);
}

TEST(IdenticalFrames, FiftyThousandIdenticalNamedMessagesCrossALinkFastAndExactlyOnce) {
  constexpr std::size_t Count = 50'000;
  ASSERT_NAMED_NODES_WORK();
  TNetwork net(Chain({"ALPHA", "BRAVO"})); // bravo dials alpha
  ASSERT_TRUE(net.WaitLinked()) << net.LastError();
  TClient amy = Registered(net.Node(0).Config().ClientPort, "amy");
  TClient ben = Registered(net.Node(1).Config().ClientPort, "ben");

  const std::string same = ClientFrame("ben", "FORWARD", "amy", "ping");
  const std::string delivered = DeliveryFrame("ping");
  const auto start = TClock::now();
  ASSERT_TRUE(ben.Send(Repeated(same, Count))) << ben.LastError();
  std::size_t got = 0;
  for (; got < Count; ++got) {
    const std::optional<std::string> frame = amy.ReceiveFrame();
    if (!frame) break;
    ASSERT_EQ(*frame, delivered) << "frame " << got;
  }
  const auto took = TClock::now() - start;
  RecordProperty(
      "crossing_ms",
      static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(got, Count) << amy.LastError();
  EXPECT_LT(took, CrossingBound)
      << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_TRUE(amy.ExpectNothing(LinkQuietPeriod)) << "a message came more than once";
  for (std::size_t i = 0; i < net.Size(); ++i) ExpectCleanStop(net.Node(i));
}

} // namespace
} // namespace e2e
