// The process's one libuv loop and what the handles of this folder share
// through it: the read buffer, the list of connections with unsent bytes and
// the closed connections awaiting the end of the event in progress.
#pragma once

#include "platform/Platform.h"

#include <uv.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::uv {

class TStream;
class TUvServerSocket;
struct TSignalBox;

class TLoop {
public:
  static constexpr std::size_t NotMarked = static_cast<std::size_t>(-1);

  // Never destroyed. A host may end through exit() with connections still
  // open (Qt does when its display goes), and the destructors of those
  // connections, run among the static ones, still reach the loop; the system
  // reclaims it all. Inline: every send asks for it.
  static TLoop& Instance() {
    static TLoop& loop = *new TLoop();
    return loop;
  }
  TLoop(const TLoop&) = delete;
  TLoop& operator=(const TLoop&) = delete;

  uv_loop_t* Raw() { return &Loop; }

  // Every read of every connection lands here; a read event consumes it
  // before the next read.
  uv_buf_t ReadBuffer();
  void BeginRead(const TStream& stream, std::string_view data);
  void EndRead();
  // A read, an end or an error of a connection has been handled, outside
  // any other event: every so many, what they queued goes out.
  void EventHandled();
  std::string_view ReadOf(const TStream& stream) const;

  // A stream with unsent bytes is flushed once per loop iteration, so that
  // everything sent to it meanwhile goes out in one write.
  std::size_t Mark(TStream& stream);
  void Unmark(std::size_t slot);
  // The shared texts one flush of the marked streams hands to the kernel,
  // about 2 ms of copying: a large frame broadcast to many connections goes
  // out over several flushes, and the loop reads and answers between them.
  // Streams past it keep their mark for the next flush, the prompt first.
  static constexpr std::size_t SharedBytesPerFlush = 8u << 20;

  // Keeps a closed connection alive until the event in progress has returned.
  void Bury(std::unique_ptr<TConnection> connection);

  // The node-wide count of unsent bytes, and the streams that may be failed
  // to keep it within its bound.
  void AddUnsent(std::size_t bytes) { UnsentTotal += bytes; }
  void RemoveUnsent(std::size_t bytes) { UnsentTotal -= bytes; }
  std::size_t Unsent() const { return UnsentTotal; }
  void SetMaxUnsent(std::size_t bytes) { MaxUnsentTotal = bytes; }
  std::size_t AddSheddable(TStream& stream);
  void RemoveSheddable(std::size_t slot);
  // Fails the sheddable streams holding the most until `bytes` more fit;
  // false when that failed `sender` itself. Inline: every send asks.
  bool MakeRoom(std::size_t bytes, const TStream& sender) {
    return UnsentTotal + bytes <= MaxUnsentTotal || ShedFor(bytes, sender);
  }
  // A shared text counts once toward the node's unsent bytes, from the first
  // hold taken on it by a send queue to the release of the last.
  void HoldShared(const TSharedText& text);
  void ReleaseShared(const std::string& text);
  bool SharedHeld(const std::string& text) const { return SharedHolds.contains(&text); }
  // The memory a shared text takes, as counted.
  static std::size_t SharedSize(const std::string& text) { return text.capacity(); }
  // Scratch for the buffers of one write; libuv copies them.
  std::vector<uv_buf_t>& WriteBuffers() { return Buffers; }

  // A connection reads at most this many bytes in one pass of the loop, then
  // waits for the next, so that one fast sender neither starves the others
  // nor holds back the answers flushed at the end of the pass. At about
  // 150 ns a small frame this is well under a millisecond of work.
  static constexpr std::size_t MaxReadPerPass = 128 * 1024;
  // A connection the node never sheds (a server link) carries the frames of
  // many senders at once: it may read four times as much, so that each pass
  // hands every local receiver more frames per write.
  static constexpr std::size_t MaxUnshedReadPerPass = 4 * MaxReadPerPass;
  // The stream has stopped reading for this pass; it reads again when the
  // next one starts.
  std::size_t ReadNextPass(TStream& stream);
  void ForgetReadNextPass(std::size_t slot);

  // Listeners accept a bounded number of connections per pass of the loop,
  // so that a storm of them cannot starve the connections already there.
  static constexpr std::size_t MaxAcceptsPerPass = 64;
  std::uint64_t PassNumber() const { return Pass; }
  // The listener has a connection waiting that it accepts in the next pass.
  void AcceptNextPass(TUvServerSocket& listener);
  void ForgetListener(const TUvServerSocket& listener);

  void AddSignal(int signum, std::function<void()> handler);
  bool HasDeferredWork() const {
    return !Marked.empty() || !Graveyard.empty() || !AcceptWaiting.empty() || !ReadWaiting.empty();
  }

private:
  TLoop();
  ~TLoop();
  static void OnIdlePhase(uv_handle_t* handle);
  void RunDeferred();
  void FlushMarkedStreams();
  // Leaves in the list only the marks a flush kept, the prompt ones first.
  void KeepMarks();
  void StartPass();
  void ResumeReads();
  bool ShedFor(std::size_t bytes, const TStream& sender);

  struct TSharedHold {
    std::size_t Holders = 0;
    std::size_t Bytes = 0; // as added to UnsentTotal
  };

  uv_loop_t Loop{};
  uv_prepare_t BeforePoll{};
  uv_check_t AfterPoll{};
  std::vector<TStream*> Marked;
  std::vector<TStream*> Kept; // scratch of KeepMarks
  // Active while marks wait for the next flush: libuv then polls without
  // blocking.
  uv_idle_t MarksWaiting{};
  std::vector<TStream*> Sheddable;
  std::vector<TUvServerSocket*> AcceptWaiting;
  std::vector<TStream*> ReadWaiting;
  std::unordered_map<const std::string*, TSharedHold> SharedHolds;
  std::vector<uv_buf_t> Buffers;
  std::uint64_t Pass = 0;
  static constexpr std::size_t MaxReadsBeforeFlush = 256;
  std::size_t ReadsSinceFlush = 0;
  std::size_t UnsentTotal = 0;
  std::size_t MaxUnsentTotal = NodeMaxUnsentBytes;
  std::vector<std::unique_ptr<TConnection>> Graveyard;
  std::vector<std::unique_ptr<TSignalBox>> Signals;
  const TStream* Reader = nullptr;
  std::string_view ReadData;
  std::array<char, 64 * 1024> Buffer{};
};

// Reports without letting a throwing report handler unwind into libuv.
void ReportSafely(const std::string& message) noexcept;

// The text of a libuv error code.
std::string ErrorText(int uvCode);

// Runs a libuv callback's body, or an event handler: whatever it throws is
// reported and goes no further.
template <class TBody> void Guarded(TBody&& body) noexcept {
  try {
    std::forward<TBody>(body)();
  } catch (const std::exception& error) {
    ReportSafely(error.what());
  } catch (...) {
    ReportSafely("an event handler threw an exception that is not a std::exception");
  }
}

template <class THandler, class... TArgs> void Raise(const THandler& handler, TArgs&&... args) {
  if (handler) Guarded([&] { handler(std::forward<TArgs>(args)...); });
}

} // namespace platform::uv
