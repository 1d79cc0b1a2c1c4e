#include "service/systemd/ControlSignals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <system_error>

namespace service {
namespace {

sigset_t ControlSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGTSTP);
  sigaddset(&set, SIGCONT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

// Blocked for good, also once the reader is gone: a pause request that came
// too late to be read must not stop the ending process (SIGTSTP's default).
TFileDescriptor OpenControlSignals() {
  const sigset_t set = ControlSet();
  if (const int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    throw std::system_error(rc, std::generic_category(), "cannot block the control signals");
  }
  TFileDescriptor fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd.Valid()) {
    throw std::system_error(errno, std::generic_category(), "cannot read the control signals");
  }
  return fd;
}

} // namespace

TControlSignals::TControlSignals() : Descriptor(OpenControlSignals()) {}

std::vector<int> TControlSignals::Take() {
  // Pending signals of one number merge, so there are at most five, handed
  // over lowest number first; the bound keeps a flood from starving events.
  constexpr std::size_t MaxAtOnce = 8;
  std::vector<int> signals;
  signalfd_siginfo info{};
  while (signals.size() < MaxAtOnce &&
         ::read(Fd(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    signals.push_back(static_cast<int>(info.ssi_signo));
  }
  return signals;
}

void TControlSignals::Wait() const {
  pollfd entry{Fd(), POLLIN, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

} // namespace service
