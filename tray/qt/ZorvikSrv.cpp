// The relay node as a desktop program: no window, only a tray icon whose menu
// shuts the server down.
#include "platform/Platform.h"
#include "platform/uv/Loop.h"
#include "relaycore/Common.h"
#include "tray/qt/ErrorBoxes.h"
#include "tray/qt/Icons.h"
#include "tray/qt/Main.h"
#include "tray/qt/UvQtBridge.h"

#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <QList>

#include <csignal>
#include <string>

namespace {

// The end of the desktop session: the program ends without StopAll, and the
// relay node's destruction closes what is open.
void EndOnSignal(int signum) {
  platform::uv::OnSignal(signum, [] { QCoreApplication::quit(); });
}

// Qt ends the program when no platform it tries can start, as happens with
// no display at all or one that cannot be reached. The node must run there
// too, only without an icon: Qt tries the platforms of this list in order,
// and "offscreen" always starts. Without a choice of the user's, the list is
// the one Qt would make itself, minus an X11 it could not reach for want of
// a DISPLAY.
void AllowRunningWithoutADisplay() {
  QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
  if (platforms.isEmpty()) {
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland")
      platforms += "wayland;";
    if (qEnvironmentVariableIsSet("DISPLAY")) platforms += "xcb;";
  }
  const QList<QByteArray> names = platforms.split(';');
  if (!names.contains("offscreen")) {
    if (!platforms.isEmpty() && !platforms.endsWith(';')) platforms += ';';
    platforms += "offscreen";
  }
  qputenv("QT_QPA_PLATFORM", platforms);
}

} // namespace

int main(int argc, char* argv[]) {
  relay::TRelayProcess process;
  AllowRunningWithoutADisplay();
  QApplication application(argc, argv);
  QApplication::setWindowIcon(QIcon(tray::qt::ProgramIcon()));
  // Closing an error box must not end a program that shows no other window.
  QApplication::setQuitOnLastWindowClosed(false);
  tray::qt::TErrorBoxes errors;
  platform::SetUnhandledErrorHandler(
      [&errors](const std::string& message) { errors.Show(message); });
  tray::qt::TUvQtBridge bridge;
  EndOnSignal(SIGTERM);
  EndOnSignal(SIGHUP);
  EndOnSignal(SIGINT);
  const int status = [&] {
    tray::qt::TFrmMain FrmMain(bridge, errors);
    return QApplication::exec();
  }();
  // What the relay node reports from now on goes to standard error.
  platform::SetUnhandledErrorHandler({});
  return status;
}
