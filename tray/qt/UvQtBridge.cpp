#include "tray/qt/UvQtBridge.h"

#include "platform/uv/Loop.h"

#include <QScopedValueRollback>

namespace tray::qt {

TUvQtBridge::TUvQtBridge() : Notifier(platform::uv::BackendFd(), QSocketNotifier::Read) {
  Timer.setSingleShot(true);
  // libuv counts its timeouts in whole milliseconds; a coarse Qt timer could
  // fire up to 5 % late.
  Timer.setTimerType(Qt::PreciseTimer);
  connect(&Notifier, &QSocketNotifier::activated, this, [this] { RunOnce(); });
  connect(&Timer, &QTimer::timeout, this, [this] { RunOnce(); });
  Kick();
}

void TUvQtBridge::Kick() { Timer.start(0); }

void TUvQtBridge::RunOnce() {
  // libuv's loop is not re-entrant: a nested Qt event loop inside a libuv
  // callback must not run it again; the outer pass re-arms when it returns.
  if (Running) return;
  {
    const QScopedValueRollback<bool> running(Running, true);
    platform::uv::RunNoWait();
  }
  Rearm();
}

void TUvQtBridge::Rearm() {
  const int timeout = platform::uv::BackendTimeout();
  if (timeout < 0) {
    Timer.stop();
  } else {
    Timer.start(timeout);
  }
}

} // namespace tray::qt
