// The listener and its connections, against plain sockets on 127.0.0.1.
#include "UvTestSupport.h"

#include "platform/Platform.h"
#include "platform/uv/CloseQueue.h"
#include "platform/uv/Loop.h"
#include "platform/uv/TestHooks.h"

#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace uvtest {
namespace {

using platform::TConnection;
using platform::TErrorEvent;

class TServerSocketTest : public TUvTest {
protected:
  void SetUp() override {
    TUvTest::SetUp();
    Listener = platform::NewServerSocket();
    Listener->Port = FreePort();
    Listener->OnClientDisconnect = [this](TConnection&) { ++Disconnects; };
    Listener->Open();
  }

  bool Accepted(std::size_t count) {
    return RunUntil([&] { return Listener->ActiveConnections() == count; });
  }

  std::unique_ptr<platform::TServerSocket> Listener;
  int Disconnects = 0;
};

std::string Frame(int number) {
  return "frame " + std::to_string(number) + " " + std::string(80, 'x') + "\n";
}

std::string Frames(int count) {
  std::string all;
  for (int i = 0; i < count; ++i) all += Frame(i);
  return all;
}

TEST_F(TServerSocketTest, FramesArriveWholeAndInOrderWhileTheReaderLags) {
  const int perBurst = 20000;
  const int bursts = 6;
  int sent = 0;
  std::string received;
  TConnection* answering = nullptr;
  Listener->OnClientRead = [&](TConnection& client) {
    received += client.ReceiveText();
    if (received != "hello") return;
    answering = &client;
    while (sent < perBurst) client.SendText(Frame(sent++));
  };
  // More bursts from timer events, while earlier ones are still on their way.
  auto more = platform::NewTimer();
  more->SetInterval(1);
  more->OnTimer = [&] {
    if (answering == nullptr || sent >= perBurst * bursts) return;
    for (int i = 0; i < perBurst; ++i) answering->SendText(Frame(sent++));
  };
  more->SetEnabled(true);
  TPeer peer(Listener->Port, 16 * 1024);
  peer.Send("hello");
  const std::string expected = Frames(perBurst * bursts);
  // The peer reads only once all is queued, so writes stay behind the sends.
  ASSERT_TRUE(RunUntil([&] {
    if (sent == perBurst * bursts) peer.Drain();
    return peer.Received().size() >= expected.size();
  }));
  EXPECT_EQ(received, "hello");
  EXPECT_TRUE(peer.Received() == expected);
  ASSERT_EQ(Listener->ActiveConnections(), 1u);
  EXPECT_TRUE(Listener->Connections(0).Connected());
  EXPECT_TRUE(Listener->Connections(0).ReceiveText().empty());
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TServerSocketTest, CloseRaisesDisconnectWithinTheCall) {
  TPeer first(Listener->Port);
  TPeer second(Listener->Port);
  ASSERT_TRUE(Accepted(2));
  TConnection& closing = Listener->Connections(0);
  bool insideClose = false;
  Listener->OnClientDisconnect = [&](TConnection& client) {
    ++Disconnects;
    EXPECT_EQ(&client, &closing);
    EXPECT_TRUE(insideClose);
    EXPECT_FALSE(client.Connected());
    EXPECT_EQ(Listener->ActiveConnections(), 1u);
  };
  insideClose = true;
  closing.Close();
  insideClose = false;
  EXPECT_EQ(Disconnects, 1);
  EXPECT_TRUE(RunUntil([&] { return first.Drain(); }));

  // The other end closing ends the connection from the loop.
  Listener->OnClientDisconnect = [&](TConnection&) { ++Disconnects; };
  second.Close();
  EXPECT_TRUE(RunUntil([&] { return Disconnects == 2; }));
  EXPECT_EQ(Listener->ActiveConnections(), 0u);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TServerSocketTest, ConnectionClosedInItsReadEventStaysUsableUntilItReturns) {
  std::string seen;
  Listener->OnClientRead = [&](TConnection& client) {
    client.Close();
    EXPECT_FALSE(client.Connected());
    seen = client.ReceiveText();
    client.SendText("ignored");
  };
  TPeer peer(Listener->Port);
  peer.Send("bye");
  ASSERT_TRUE(RunUntil([&] { return Disconnects == 1; }));
  EXPECT_EQ(seen, "bye");
  EXPECT_EQ(Listener->ActiveConnections(), 0u);
  EXPECT_TRUE(RunUntil([&] { return peer.Drain(); }));
  EXPECT_TRUE(peer.Received().empty());
}

TEST_F(TServerSocketTest, ListenerCloseEndsEveryConnectionButDestructionRaisesNothing) {
  std::vector<std::unique_ptr<TPeer>> peers;
  for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<TPeer>(Listener->Port));
  ASSERT_TRUE(Accepted(3));
  Listener->Close();
  EXPECT_EQ(Disconnects, 3);
  EXPECT_FALSE(Listener->Active());
  EXPECT_EQ(Listener->ActiveConnections(), 0u);

  Listener->Open();
  TPeer late(Listener->Port);
  ASSERT_TRUE(Accepted(1));
  Listener.reset();
  EXPECT_EQ(Disconnects, 3);
  EXPECT_TRUE(RunUntil([&] { return late.Drain(); }));
}

// Ends raised at once, sockets closed a bounded number a turn of the loop:
// the descriptors under the connections, and whether each is still open.
class TMassEndTest : public TServerSocketTest {
protected:
  static constexpr std::size_t Count = 3 * platform::uv::TCloseQueue::MaxClosesPerTurn + 8;

  void Connect() {
    for (std::size_t i = 0; i < Count; ++i)
      Peers.push_back(std::make_unique<TPeer>(Listener->Port));
    ASSERT_TRUE(Accepted(Count));
    for (std::size_t i = 0; i < Count; ++i) {
      Descriptors.push_back(platform::uv::DescriptorOf(Listener->Connections(i)));
    }
  }
  std::size_t StillOpen() const {
    std::size_t open = 0;
    for (const int fd : Descriptors) open += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
    return open;
  }
  std::size_t PeersEnded() {
    std::size_t ended = 0;
    for (const auto& peer : Peers) ended += peer->Drain() ? 1 : 0;
    return ended;
  }

  std::vector<std::unique_ptr<TPeer>> Peers;
  std::vector<int> Descriptors;
};

TEST_F(TMassEndTest, ConnectionsClosedAtOnceLeaveTheirPeersOverBoundedTurns) {
  Connect();
  Listener->Close();
  EXPECT_EQ(Disconnects, static_cast<int>(Count)) << "every disconnect within the call";
  platform::uv::RunNoWait();
  // One turn closes before its poll and after it.
  const std::size_t closed = Count - StillOpen();
  EXPECT_GE(closed, 1u);
  EXPECT_LE(closed, 2 * platform::uv::TCloseQueue::MaxClosesPerTurn);
  EXPECT_EQ(platform::uv::BackendTimeout(), 0) << "an embedding host must not wait with closes due";
  EXPECT_TRUE(RunUntil([&] { return PeersEnded() == Count; }));
  EXPECT_EQ(StillOpen(), 0u);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TMassEndTest, PeersLeavingAtOnceByFinOrResetAreAllLetGo) {
  std::size_t resets = 0;
  Listener->OnClientError = [&](TConnection&, TErrorEvent kind, int& code) {
    resets += kind == TErrorEvent::Receive ? 1 : 0;
    code = 0;
  };
  Connect();
  for (std::size_t i = 0; i < Count; ++i) {
    if (i % 2 == 1) Peers[i]->ResetOnClose();
    Peers[i]->Close();
  }
  EXPECT_TRUE(RunUntil([&] { return Disconnects == static_cast<int>(Count) && StillOpen() == 0; }))
      << Disconnects << " disconnects, " << StillOpen() << " sockets still open";
  EXPECT_EQ(Listener->ActiveConnections(), 0u);
  EXPECT_EQ(resets, Count / 2);
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TServerSocketTest, SendPastTheUnsentLimitFailsWithinSendText) {
  TPeer sluggish(Listener->Port, 4096); // never reads
  ASSERT_TRUE(Accepted(1));
  TConnection& client = Listener->Connections(0);
  std::vector<std::string> events;
  bool insideSend = false;
  Listener->OnClientError = [&](TConnection&, TErrorEvent kind, int& code) {
    events.push_back(insideSend && kind == TErrorEvent::Send && code != 0 ? "error" : "bad error");
  };
  Listener->OnClientDisconnect = [&](TConnection&) {
    events.push_back(insideSend ? "disconnect" : "late disconnect");
  };
  const std::string chunk(1 << 20, 'z');
  // The kernel's buffers take some; the rest stays unsent until the limit.
  for (int i = 0; i < 64 && events.empty(); ++i) {
    insideSend = true;
    client.SendText(chunk);
    insideSend = false;
    if (events.empty()) platform::uv::RunNoWait();
  }
  EXPECT_EQ(events, (std::vector<std::string>{"error", "disconnect"}));
  EXPECT_EQ(Listener->ActiveConnections(), 0u);
  // The error code was left set, so it is reported as well.
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_NE(Reports[0].find("send failed"), std::string::npos) << Reports[0];
}

// A megabyte of flood waits in the kernel when the loop first reads it; the
// other connection's small frame arrives during that first read. It is
// answered before the rest of the waiting flood is read, and the flood,
// topped up meanwhile, still arrives whole and in order.
TEST_F(TServerSocketTest, AFloodIsReadWholeAndInOrderWhileAnotherConnectionIsAnswered) {
  TPeer flooder(Listener->Port);
  TPeer asker(Listener->Port);
  ASSERT_TRUE(Accepted(2));
  std::string expected;
  for (int line = 0; expected.size() < (8u << 20); ++line) {
    expected += std::to_string(line) + " " + std::string(60, 'f') + "\n";
  }
  std::size_t sent = flooder.TrySend(std::string_view(expected).substr(0, 1u << 20));
  std::string flood;
  std::size_t waitingAtPing = 0; // flood bytes in the kernel when the ping left
  std::size_t readAtPing = 0;
  std::size_t readWhenAsked = 0;
  bool asked = false;
  Listener->OnClientRead = [&](TConnection& client) {
    if (client.PeerAddress().Port == flooder.LocalPort()) {
      flood += client.ReceiveText();
      if (readAtPing != 0) return;
      readAtPing = flood.size();
      waitingAtPing = sent - flood.size();
      asker.Send("ping");
    } else if (client.ReceiveText() == "ping") {
      asked = true;
      readWhenAsked = flood.size();
      client.SendText("pong");
    }
  };
  ASSERT_TRUE(RunUntil(
      [&] {
        if (asked) sent += flooder.TrySend(std::string_view(expected).substr(sent));
        asker.Drain();
        return flood.size() == expected.size() && asker.Received() == "pong";
      },
      30s));
  ASSERT_TRUE(asked);
  ASSERT_GT(waitingAtPing, 512u * 1024) << "the kernel took too little to show anything";
  EXPECT_LT(readWhenAsked - readAtPing, waitingAtPing)
      << "the ping waited for all the flood that had come before it";
  EXPECT_TRUE(flood == expected) << "the flood arrived altered";
  EXPECT_EQ(asker.Received(), "pong");
  EXPECT_TRUE(Reports.empty());
}

// A few bytes wait for the end of the loop pass, so that what else the pass
// sends leaves in the same write; many bytes are written during the event
// that queued them, so that the kernel has them early and buffers stay small.
TEST_F(TServerSocketTest, ManyBytesQueuedInOneEventLeaveBeforeItEnds) {
  TPeer peer(Listener->Port);
  ASSERT_TRUE(Accepted(1));
  constexpr std::size_t Piece = 32 * 1024;
  std::string expected = "small";
  for (char c = 'a'; c < 'i'; ++c) expected += std::string(Piece, c);
  std::size_t afterSmall = 1;
  std::size_t afterMany = 0;
  Listener->OnClientRead = [&](TConnection& client) {
    client.SendText("small");
    peer.Drain();
    afterSmall = peer.Received().size();
    for (std::size_t at = 5; at < expected.size(); at += Piece)
      client.SendText(std::string_view(expected).substr(at, Piece));
    peer.Drain();
    afterMany = peer.Received().size();
  };
  peer.Send("go");
  ASSERT_TRUE(RunUntil([&] {
    peer.Drain();
    return peer.Received().size() >= expected.size();
  }));
  EXPECT_EQ(afterSmall, 0u) << "a few bytes were written before the pass ended";
  EXPECT_GT(afterMany, 0u) << "a quarter megabyte waited for the end of the pass";
  EXPECT_TRUE(peer.Received() == expected) << "the bytes arrived altered";
  EXPECT_TRUE(Reports.empty());
}

// A large text shared by many connections is handed to the kernel a few
// megabytes per flush, so that the loop reads and answers between them; a
// connection with a small text waiting behind its share goes first among
// those put off. Each flush takes whole shares until 8 MiB are out.
TEST_F(TServerSocketTest, ALargeSharedTextLeavesOverSeveralFlushesASmallTextBehindItFirst) {
  constexpr std::size_t Receivers = 20;
  constexpr std::size_t PerFlush = 8;
  const std::string text = Frames(13000).substr(0, 1u << 20);
  const platform::TSharedText shared = std::make_shared<const std::string>(text);
  std::vector<std::unique_ptr<TPeer>> peers;
  for (std::size_t i = 0; i < Receivers; ++i)
    peers.push_back(std::make_unique<TPeer>(Listener->Port));
  TPeer sender(Listener->Port);
  ASSERT_TRUE(Accepted(Receivers + 1));
  std::vector<TConnection*> receivers(Receivers, nullptr);
  TConnection* fromSender = nullptr;
  for (std::size_t k = 0; k < Listener->ActiveConnections(); ++k) {
    TConnection& connection = Listener->Connections(k);
    if (connection.PeerAddress().Port == sender.LocalPort()) fromSender = &connection;
    for (std::size_t i = 0; i < Receivers; ++i)
      if (connection.PeerAddress().Port == peers[i]->LocalPort()) receivers[i] = &connection;
  }
  ASSERT_NE(fromSender, nullptr);
  // Bytes written to a peer are on their way even if the kernel has not
  // delivered them yet; none can come to a peer nothing was written to.
  const auto heard = [&](std::size_t from, std::size_t to) {
    std::string which;
    for (std::size_t i = from; i < to; ++i) {
      if (peers[i]->Received().empty()) peers[i]->WaitReadable(50ms);
      peers[i]->Drain();
      which += peers[i]->Received().empty() ? '-' : '+';
    }
    return which;
  };
  std::string atProbe;
  bool broadcast = false;
  Listener->OnClientRead = [&](TConnection& client) {
    if (&client != fromSender) return;
    if (client.ReceiveText() == "go") {
      for (TConnection* receiver : receivers) receiver->SendShared(shared);
      receivers.back()->SendText("after");
      broadcast = true;
    } else {
      atProbe = heard(PerFlush, Receivers);
    }
  };
  // One pass at a time: RunUntil would run several between its checks.
  const auto passUntil = [](const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done() && std::chrono::steady_clock::now() < deadline) platform::uv::RunNoWait();
    return done();
  };
  sender.Send("go");
  ASSERT_TRUE(passUntil([&] { return broadcast; }));
  // The pass that read "go" has flushed once since.
  EXPECT_EQ(heard(PerFlush, Receivers), std::string(Receivers - PerFlush, '-'))
      << "the streams past the first 8 MiB were written in the same flush";
  // The next pass flushes before it polls, and reads the probe before its
  // second flush.
  sender.Send("probe");
  pollfd probe{platform::uv::DescriptorOf(*fromSender), POLLIN, 0};
  ASSERT_EQ(poll(&probe, 1, 5000), 1) << "the probe must be there when the next pass polls";
  ASSERT_TRUE(passUntil([&] { return !atProbe.empty(); }));
  EXPECT_EQ(atProbe, std::string(PerFlush - 1, '+') + std::string(4, '-') + "+")
      << "8 to 19; '+': bytes had arrived when the probe was read";
  const auto allArrived = [&] {
    bool all = true;
    for (const auto& peer : peers) {
      peer->Drain();
      all = all && peer->Received().size() >= text.size() + (peer == peers.back() ? 5 : 0);
    }
    return all;
  };
  ASSERT_TRUE(RunUntil(allArrived, 30s));
  for (std::size_t i = 0; i < Receivers; ++i) {
    const std::string expected = i + 1 == Receivers ? text + "after" : text;
    EXPECT_TRUE(peers[i]->Received() == expected) << "receiver " << i << " got other bytes";
  }
  EXPECT_TRUE(Reports.empty());
}

TEST_F(TServerSocketTest, OpenNamesThePortItCannotUse) {
  auto second = platform::NewServerSocket();
  const std::string port = std::to_string(Listener->Port);
  second->Port = Listener->Port;
  try {
    second->Open();
    FAIL() << "a taken port was opened";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "cannot listen on port " + port + ": address already in use");
  }
  EXPECT_FALSE(second->Active());
  for (const int bad : {0, 70000, -1}) {
    second->Port = bad;
    try {
      second->Open();
      FAIL() << "port " << bad << " was opened";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()),
                "port " + std::to_string(bad) + " is not a TCP port (1 to 65535)");
    }
  }
}

} // namespace
} // namespace uvtest
