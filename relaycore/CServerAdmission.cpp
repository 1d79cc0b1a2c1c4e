#include "relaycore/CServerAdmission.h"

#include <algorithm>
#include <utility>

namespace relay {
namespace {

std::uint32_t AddressOf(const platform::TPeerAddress& peer) {
  return std::uint32_t{peer.Ip[0]} << 24 | std::uint32_t{peer.Ip[1]} << 16 |
         std::uint32_t{peer.Ip[2]} << 8 | std::uint32_t{peer.Ip[3]};
}

} // namespace

bool TServerAdmission::Admit(platform::TConnection& socket, std::int64_t now) {
  const platform::TPeerAddress peer = socket.PeerAddress();
  if (Blocked(peer, now) || Waiting.size() >= MaxWaiting) return false;
  const std::uint32_t address = AddressOf(peer);
  std::size_t& count = WaitingPerAddress[address];
  if (count >= MaxWaitingPerAddress) return false;
  ++count;
  Waiting.push_back({&socket, address, now, 0});
  return true;
}

TServerAdmission::TWaiting* TServerAdmission::Find(const platform::TConnection& socket) {
  const auto found = std::find_if(Waiting.begin(), Waiting.end(),
                                  [&](const TWaiting& w) { return w.Socket == &socket; });
  return found == Waiting.end() ? nullptr : &*found;
}

void TServerAdmission::Forget(const platform::TConnection& socket) {
  TWaiting* waiting = Find(socket);
  if (!waiting) return;
  BufferedBytes -= waiting->Buffered;
  const auto perAddress = WaitingPerAddress.find(waiting->Address);
  if (perAddress != WaitingPerAddress.end() && --perAddress->second == 0) {
    WaitingPerAddress.erase(perAddress);
  }
  Waiting.erase(Waiting.begin() + (waiting - Waiting.data()));
}

bool TServerAdmission::Blocked(const platform::TPeerAddress& peer, std::int64_t now) const {
  const auto found = Guessing.find(AddressOf(peer));
  return found != Guessing.end() && now < found->second.BlockedUntil;
}

void TServerAdmission::WrongPassword(const platform::TPeerAddress& peer, std::int64_t now) {
  const std::uint32_t address = AddressOf(peer);
  if (!Guessing.contains(address)) MakeRoomForAddress(now);
  TGuesses& guesses = Guessing[address];
  guesses.Times[guesses.Next] = now;
  guesses.Next = (guesses.Next + 1) % MaxWrongPasswords;
  guesses.Count = std::min(guesses.Count + 1, MaxWrongPasswords);
  guesses.Last = now;
  // Next now points at the oldest of the last MaxWrongPasswords.
  if (guesses.Count == MaxWrongPasswords &&
      now - guesses.Times[guesses.Next] < GuessWindowMilliseconds) {
    guesses.BlockedUntil = now + BlockMilliseconds;
  }
}

// An address whose last wrong password is a window old matters no more; when
// none is, the one that guessed least recently goes, a blocked one last.
void TServerAdmission::MakeRoomForAddress(std::int64_t now) {
  if (Guessing.size() < MaxGuessingAddresses) return;
  std::erase_if(Guessing, [now](const auto& entry) {
    return now - entry.second.Last >= GuessWindowMilliseconds && now >= entry.second.BlockedUntil;
  });
  if (Guessing.size() < MaxGuessingAddresses) return;
  const auto keptLonger = [now](const TGuesses& g) {
    return std::pair(now < g.BlockedUntil, g.Last);
  };
  Guessing.erase(
      std::min_element(Guessing.begin(), Guessing.end(), [&](const auto& a, const auto& b) {
        return keptLonger(a.second) < keptLonger(b.second);
      }));
}

void TServerAdmission::Buffered(const platform::TConnection& socket, std::size_t bytes) {
  TWaiting* waiting = Find(socket);
  if (!waiting) return;
  BufferedBytes = BufferedBytes - waiting->Buffered + bytes;
  waiting->Buffered = bytes;
}

platform::TConnection* TServerAdmission::LargestBuffer() const {
  const auto largest =
      std::max_element(Waiting.begin(), Waiting.end(), [](const TWaiting& a, const TWaiting& b) {
        return a.Buffered < b.Buffered;
      });
  if (largest == Waiting.end() || largest->Buffered == 0) return nullptr;
  return largest->Socket;
}

std::vector<platform::TConnection*> TServerAdmission::Overdue(std::int64_t now) const {
  std::vector<platform::TConnection*> overdue;
  for (const TWaiting& waiting : Waiting) {
    // Admitted in order of time: the rest came later.
    if (now - waiting.AcceptedAt < LoginDeadlineMilliseconds) break;
    overdue.push_back(waiting.Socket);
  }
  return overdue;
}

void TServerAdmission::Clear() {
  Waiting.clear();
  WaitingPerAddress.clear();
  BufferedBytes = 0;
}

} // namespace relay
