// The relay node as a desktop program: no window, only a tray icon whose menu
// shuts the server down.
#include "platform/Platform.h"
#include "platform/uv/Loop.h"
#include "relaycore/Common.h"
#include "tray/ErrorBoxes.h"
#include "tray/Icons.h"
#include "tray/Main.h"
#include "tray/UvQtBridge.h"

#include <QApplication>
#include <QIcon>

#include <csignal>
#include <string>

namespace {

// The end of the desktop session: the program ends without StopAll, and the
// relay node's destruction closes what is open.
void EndOnSignal(int signum) {
  platform::uv::OnSignal(signum, [] { QCoreApplication::quit(); });
}

} // namespace

int main(int argc, char* argv[]) {
  relay::TRelayProcess process;
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon(tray::ProgramIcon()));
  // Closing an error box must not end a program that shows no other window.
  QApplication::setQuitOnLastWindowClosed(false);
  tray::TErrorBoxes errors;
  platform::SetUnhandledErrorHandler(
      [&errors](const std::string& message) { errors.Show(message); });
  tray::TUvQtBridge bridge;
  EndOnSignal(SIGTERM);
  EndOnSignal(SIGHUP);
  EndOnSignal(SIGINT);
  const int status = [&] {
    tray::TFrmMain FrmMain(bridge, errors);
    return QApplication::exec();
  }();
  // What the relay node reports from now on goes to standard error.
  platform::SetUnhandledErrorHandler({});
  return status;
}
