// The load generator's connections: non-blocking TCP clients of 127.0.0.1 on
// one epoll set, driven from one thread. Each counts the frames it receives
// and, when asked, the latency of the stamp each one carries. Any failure
// (a refused dial, a connection the server closes, bytes that are not frames)
// throws std::runtime_error: a run with a broken connection measures nothing.
#pragma once

#include "bench/Clock.h"
#include "bench/Histogram.h"
#include "tests/support/Fd.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// What a connection speaks: the relay server's frames (the forwarder's too),
// or nats-server's text protocol.
enum class TProtocol { Frames, Nats };

// The longest frame a connection accepts unless told otherwise.
inline constexpr std::size_t DefaultMaxFrameLength = 64 * 1024;

class TClients {
public:
  explicit TClients(std::size_t maxFrameLength = DefaultMaxFrameLength);

  // Dials 127.0.0.1:port; hello leaves as soon as the connection is up.
  std::size_t Open(int port, std::string hello, TProtocol protocol = TProtocol::Frames);
  std::size_t Size() const { return Conns.size(); }
  bool Connected(std::size_t i) const { return !Conns[i].Connecting; }
  // Up, with nothing of ours waiting to be written.
  bool Writable(std::size_t i) const { return Connected(i) && Conns[i].Out.empty(); }
  // Writes at once when nothing waits before the bytes, else queues them.
  void Send(std::size_t i, std::string_view bytes);
  // Writes what the kernel takes at once and returns how much that was;
  // queues nothing. It changes no state of the connection, so another
  // thread may write this way to a connection that has nothing queued
  // and is sent nothing while Poll runs.
  std::size_t SendNow(std::size_t i, std::string_view bytes) const;

  // Handles whatever is ready, waiting up to timeoutNs for something to
  // be: finished dials, reads (the frames are counted), writes of queued
  // bytes. Waits in the kernel rather than spinning, so the CPU the target
  // may need is never held by the bench.
  void Poll(std::uint64_t timeoutNs);
  template <class TDone> void WaitFor(TDone done, const TDeadline& deadline) {
    while (!done()) {
      deadline.Check();
      Poll(NsPerMs);
    }
  }

  std::uint64_t Frames(std::size_t i) const { return Conns[i].Frames; }
  // Frames whose body carries a send stamp, once counted (CountStamped).
  std::uint64_t StampedFrames(std::size_t i) const { return Conns[i].Stamped; }
  void CountStamped(bool on) { StampsCounted = on; }
  // Over every connection: cheap enough to ask in every pass of a loop.
  std::uint64_t TotalFrames() const { return AllFrames; }
  std::uint64_t FewestFramesOf(const std::vector<std::size_t>& which) const;
  void ResetCounts();
  // Where the latencies of stamped frames go; none: not measured.
  void MeasureLatency(THistogram* histogram) { Latency = histogram; }

private:
  struct TConn {
    testsupport::TFd Fd;
    bool Connecting = true;
    bool WatchingOut = true;
    std::string Out; // bytes not yet written, from OutAt on
    std::size_t OutAt = 0;
    // The start of a frame that has not fully arrived, in Carry[0, Carried).
    // The next read lands right after it, so a large frame is copied once
    // however many reads it takes; Carry only grows.
    std::vector<char> Carry;
    std::size_t Carried = 0;
    std::uint64_t Frames = 0;
    std::uint64_t Stamped = 0;
    TProtocol Protocol = TProtocol::Frames;
  };

  void Handle(std::size_t i, std::uint32_t events);
  void FinishConnect(std::size_t i);
  void Flush(std::size_t i);
  void Watch(std::size_t i);
  void ReadAll(std::size_t i);
  // Counts the complete frames of data and returns the bytes they took.
  std::size_t Parse(TConn& conn, std::string_view data, std::uint64_t nowNs);
  // The same for nats-server's stream; answers its PINGs.
  std::size_t ParseNats(std::size_t i, std::string_view data, std::uint64_t nowNs);
  // Keeps data[used, end) in the connection's Carry.
  static void KeepRest(TConn& conn, std::string_view data, std::size_t used);
  void Count(TConn& conn, std::string_view payload, std::uint64_t nowNs);

  testsupport::TFd Epoll;
  std::vector<TConn> Conns;
  std::size_t MaxFrameLength;
  std::vector<char> Buffer;
  THistogram* Latency = nullptr;
  bool StampsCounted = false;
  std::uint64_t AllFrames = 0;
};

} // namespace bench
