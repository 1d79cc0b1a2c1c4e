// Does bad or oversized input cost only that connection's buffer or the connection itself?
#include "tests/e2e/ConsoleFixture.h"

namespace e2e {
namespace {

constexpr std::size_t MiB = 1u << 20;
constexpr std::size_t MaxLength = MiB;       // largest payload length accepted
constexpr std::size_t MaxPending = MiB + 64; // most bytes held without a complete frame

struct TBadLength {
  const char* Name;
  std::string Bytes;
};

// Keeps test names short and free of control bytes.
void PrintTo(const TBadLength& bad, std::ostream* out) { *out << bad.Name; }

class BadLength : public ConsoleTest, public ::testing::WithParamInterface<TBadLength> {};

TEST_P(BadLength, DropsTheBufferButKeepsTheConnection) {
  TClient client = Connect();
  Sync(client, "me");
  TClient other = Connect();
  Sync(other, "other");

  ASSERT_TRUE(client.Send(GetParam().Bytes)) << client.LastError();
  SyncAfterDrop(client, "me");
  EXPECT_TRUE(client.ExpectNothing(QuietPeriod)) << client.LastError();
  Sync(other, "other");
}

INSTANTIATE_TEST_SUITE_P(Console, BadLength,
                         ::testing::Values(TBadLength{"Letters", "abc\0xyz"s},
                                           TBadLength{"Zero", "0\0"s},
                                           TBadLength{"Negative", "-5\0abcdef"s},
                                           TBadLength{"TabBeforeDigits", "\t5\0hello"s}),
                         [](const ::testing::TestParamInfo<TBadLength>& test) {
                           return test.param.Name;
                         });

class Oversize : public ConsoleTest {};

TEST_F(Oversize, LengthOverOneMebibyteClosesOnlyThatConnection) {
  TClient victim = Connect();
  Sync(victim, "victim");
  TClient other = Connect();
  Sync(other, "other");

  ASSERT_TRUE(victim.Send(std::to_string(MaxLength + 1) + "\0"s)) << victim.LastError();
  EXPECT_TRUE(victim.IsClosedByPeer()) << victim.LastError();
  Sync(other, "other");
  TClient newcomer = Connect();
  Sync(newcomer, "newcomer");
}

TEST_F(Oversize, PayloadOfExactlyOneMebibyteIsDelivered) {
  TClient client = Connect();
  Sync(client, "me");
  const std::string header = "me\0FORWARD\0me\0"s;
  const std::string body(MaxLength - header.size(), 'b');
  ASSERT_EQ(ClientFrame("me", "FORWARD", "me", body).size(),
            std::to_string(MaxLength).size() + 1 + MaxLength);

  ASSERT_TRUE(client.Send(ClientFrame("me", "FORWARD", "me", body))) << client.LastError();
  const std::optional<std::string> frame = client.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << client.LastError();
  EXPECT_TRUE(*frame == DeliveryFrame(body)) << Printable(*frame);
  Sync(client, "me");
}

TEST_F(Oversize, StreamWithoutNulPastTheLimitClosesOnlyThatConnection) {
  TClient victim = Connect();
  Sync(victim, "victim");
  TClient other = Connect();
  Sync(other, "other");

  // The console may close while this is still being sent.
  victim.Send(std::string(MaxPending + 4096, 'a'));
  EXPECT_TRUE(victim.IsClosedByPeer()) << victim.LastError();
  Sync(other, "other");
}

TEST_F(Oversize, StreamWithoutNulUpToTheLimitIsHeld) {
  TClient client = Connect();
  Sync(client, "me");

  ASSERT_TRUE(client.Send(std::string(MaxPending, 'a'))) << client.LastError();
  EXPECT_TRUE(client.ExpectNothing(QuietPeriod)) << client.LastError();
  // A NUL ends the letters as a length text that does not convert.
  ASSERT_TRUE(client.Send("\0"s)) << client.LastError();
  SyncAfterDrop(client, "me");
}

} // namespace
} // namespace e2e
