// What both tray editions show, whatever draws it.
#pragma once

namespace tray {

// The icon's tooltip.
inline constexpr const char* IconHint = "Zorvik Server v.03";
// The menu's items: the first, which does nothing, and the one that ends the
// program.
inline constexpr const char* ServerItemCaption = "Zorvik server v.0.03";
inline constexpr const char* ShutDownItemCaption = "Shut down server";
// The title of every error box.
inline constexpr const char* ErrorBoxTitle = "ZorvikSrv";

} // namespace tray
