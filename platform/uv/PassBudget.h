// What one pass of the loop lets each connection and listener do: a
// connection reads a bounded amount, a listener accepts a bounded number,
// and those that ran out go on in the next pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::uv {

class TStream;
class TUvServerSocket;

class TPassBudget {
public:
  static constexpr std::size_t NotWaiting = static_cast<std::size_t>(-1);
  // A client reads at most this many bytes in one pass of the loop, then
  // waits for the next, so that one fast sender neither starves the others
  // nor holds back the answers flushed at the end of the pass. At about
  // 150 ns a small frame this is well under a millisecond of work. A link
  // reads more (see ProfileFor).
  static constexpr std::size_t MaxReadPerPass = 128 * 1024;
  // Listeners accept a bounded number of connections per pass of the loop,
  // so that a storm of them cannot starve the connections already there.
  static constexpr std::size_t MaxAcceptsPerPass = 64;

  std::uint64_t Number() const { return Pass; }
  // Right before polling: a new pass; the streams and listeners that ran out
  // in the last one go on.
  void Start();
  // The stream has stopped reading for this pass; it reads again when the
  // next one starts.
  std::size_t ReadNextPass(TStream& stream);
  void ForgetReadNextPass(std::size_t slot);
  // The listener has a connection waiting that it accepts in the next pass.
  void AcceptNextPass(TUvServerSocket& listener);
  void ForgetListener(const TUvServerSocket& listener);
  bool Empty() const { return AcceptWaiting.empty() && ReadWaiting.empty(); }
  void Clear() { ReadWaiting.clear(); }

private:
  void ResumeReads();

  std::uint64_t Pass = 0;
  std::vector<TUvServerSocket*> AcceptWaiting;
  std::vector<TStream*> ReadWaiting;
};

} // namespace platform::uv
