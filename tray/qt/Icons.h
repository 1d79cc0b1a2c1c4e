// The program's own images, drawn as XPM sources under icons/.
#pragma once

#include <QPixmap>

namespace tray::qt {

// The program icon: 32x32, 16 colours.
QPixmap ProgramIcon();
// The menu's images, 16x16: the server item's and the shut-down item's.
QPixmap ServerItemImage();
QPixmap ShutDownItemImage();

} // namespace tray::qt
