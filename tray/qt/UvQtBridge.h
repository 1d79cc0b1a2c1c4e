// Runs the process's libuv loop inside Qt's event loop, on the GUI thread.
//
// Qt waits for the loop's backend descriptor to become readable, or for a
// single-shot timer armed from the loop's next timeout; either one runs the
// loop once without waiting and arms the timer again. libuv only registers
// new descriptors and timers while it runs, so every libuv call made from
// outside a libuv callback (start-up, a Qt slot) must be followed by Kick().
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

namespace tray::qt {

class TUvQtBridge : public QObject {
public:
  TUvQtBridge();
  TUvQtBridge(const TUvQtBridge&) = delete;
  TUvQtBridge& operator=(const TUvQtBridge&) = delete;

  // Runs the loop once from Qt's event loop, as soon as it is back there.
  void Kick();

private:
  void RunOnce();
  void Rearm();

  QSocketNotifier Notifier;
  QTimer Timer;
  bool Running = false;
};

} // namespace tray::qt
