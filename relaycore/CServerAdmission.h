// Who may try to log in on the server port, and for how long: bounds on the
// server connections that have not logged in yet, a deadline for their LOGIN,
// and a block on addresses that keep guessing the password.
#pragma once

#include "platform/Platform.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace relay {

inline constexpr std::int64_t LoginDeadlineMilliseconds = 30'000;
inline constexpr std::size_t MaxWrongPasswords = 10; // within the guess window
inline constexpr std::int64_t GuessWindowMilliseconds = 60'000;
inline constexpr std::int64_t BlockMilliseconds = 60'000; // after the last wrong one
inline constexpr std::size_t MaxWaitingPerAddress = 16;
inline constexpr std::size_t MaxWaiting = 1024;
// Addresses with recent wrong passwords that are remembered; when more guess,
// the one whose last wrong password is oldest is forgotten first.
inline constexpr std::size_t MaxGuessingAddresses = 4096;
// Bytes that connections not logged in may hold in their receive buffers.
inline constexpr std::size_t MaxWaitingBufferedBytes = 16u << 20;

// Owned by TConnectedServers. Refers to, never owns, the listener's
// connections; each is forgotten at its login or its disconnect. Times are
// MonotonicMilliseconds. Loop thread only.
class TServerAdmission {
public:
  // Whether a new connection may wait for its LOGIN; if so, it is counted.
  [[nodiscard]] bool Admit(platform::TConnection& socket, std::int64_t now);
  // The connection logged in or went away.
  void Forget(const platform::TConnection& socket);
  bool Blocked(const platform::TPeerAddress& peer, std::int64_t now) const;
  void WrongPassword(const platform::TPeerAddress& peer, std::int64_t now);
  // What a waiting connection now holds in its receive buffer.
  void Buffered(const platform::TConnection& socket, std::size_t bytes);
  std::size_t BufferedTotal() const { return BufferedBytes; }
  // The waiting connection that holds the most buffered bytes, or none.
  platform::TConnection* LargestBuffer() const;
  // Waiting connections whose deadline has passed, in the order they came.
  std::vector<platform::TConnection*> Overdue(std::int64_t now) const;
  std::size_t WaitingCount() const { return Waiting.size(); }
  std::size_t GuessingCount() const { return Guessing.size(); }
  void Clear();

private:
  struct TWaiting {
    platform::TConnection* Socket = nullptr;
    std::uint32_t Address = 0;
    std::int64_t AcceptedAt = 0;
    std::size_t Buffered = 0;
  };
  // The times of the last wrong passwords, oldest overwritten first.
  struct TGuesses {
    std::array<std::int64_t, MaxWrongPasswords> Times{};
    std::size_t Next = 0;
    std::size_t Count = 0;
    std::int64_t Last = 0;
    std::int64_t BlockedUntil = 0;
  };

  TWaiting* Find(const platform::TConnection& socket);
  void MakeRoomForAddress(std::int64_t now);

  std::vector<TWaiting> Waiting; // at most MaxWaiting, in the order admitted
  std::unordered_map<std::uint32_t, std::size_t> WaitingPerAddress;
  std::unordered_map<std::uint32_t, TGuesses> Guessing;
  std::size_t BufferedBytes = 0;
};

} // namespace relay
