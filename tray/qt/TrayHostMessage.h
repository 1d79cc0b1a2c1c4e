// The message through which a newly started tray host announces itself.
#pragma once

#include <cstdint>

namespace tray::qt {

// Its identifier where the display has one: on X11 the atom MANAGER, which a
// tray host sends as a client message when it takes the system-tray
// selection. 0 elsewhere (a tray over D-Bus, or none).
std::uint32_t TrayHostStartedMessage();

} // namespace tray::qt
