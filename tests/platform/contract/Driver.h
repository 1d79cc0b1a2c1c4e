// How the platform contract suite drives a platform: one implementation runs
// the libuv loop over loopback, the other scripts the fake. The suite itself
// sees only this and platform/Platform.h, so both are held to the same tests.
#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace contract {

class TDriver {
public:
  TDriver();
  ~TDriver();
  TDriver(const TDriver&) = delete;
  TDriver& operator=(const TDriver&) = delete;

  // An open listener on a port of its own.
  platform::TServerSocket& Listener();
  // A dialling socket aimed at 127.0.0.1 and the listener's port, not opened.
  platform::TClientSocket& Dialer();
  // A peer connects to the listener; the connection it joined, or nullptr
  // when none joined the list.
  platform::TConnection* Connect();
  // The address the last peer connected from.
  platform::TPeerAddress LastPeer() const;
  // The peer of an accepted connection sends bytes, which arrive in one read.
  void PeerSends(platform::TConnection& accepted, std::string_view bytes);
  // What the peer of an accepted connection has received, once it holds at
  // least `count` bytes (or nothing more comes).
  std::string PeerReceived(platform::TConnection& accepted, std::size_t count);
  // The dialler's attempt reaches its connect; the lookup is over.
  void DialUntilConnecting();
  // The dialler's attempt runs to its end, whatever that is.
  void FinishAttempt();
  // The dialler's pending lookup ends.
  void FinishLookup();
  // The loop runs what is due, or the time passes; the events it defers to
  // the end of an event (those of a connection shed) are raised.
  void Elapse(std::chrono::milliseconds duration);
  // A timer gets the chance to fire once.
  void LetFire(platform::TTimer& timer);
  // The options the connection's socket has now.
  platform::TKeepAlive KeepAliveOf(platform::TConnection& connection);
  // Lowers the node's bound on unsent bytes for this test.
  void SetNodeMaxUnsent(std::size_t bytes);
  // Handles the platform holds for this process (descriptors on libuv).
  std::size_t HandlesHeld();

  // What the platform reported as unhandled.
  std::vector<std::string> Reports;

private:
  struct TImpl;
  std::unique_ptr<TImpl> Impl;
};

} // namespace contract
