#include "tray/qt/Icons.h"

#include "tray/icons/MenuServer.xpm"
#include "tray/icons/MenuShutDown.xpm"
#include "tray/icons/ZorvikSrv.xpm"

namespace tray::qt {

QPixmap ProgramIcon() { return QPixmap(ZorvikSrvIcon); }
QPixmap ServerItemImage() { return QPixmap(MenuServerImage); }
QPixmap ShutDownItemImage() { return QPixmap(MenuShutDownImage); }

} // namespace tray::qt
