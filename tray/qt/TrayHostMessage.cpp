#include "tray/qt/TrayHostMessage.h"

#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string_view>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace tray::qt {
namespace {

// xcb hands out replies allocated with malloc.
struct TFreeReply {
  void operator()(void* reply) const { std::free(reply); }
};

} // namespace

std::uint32_t TrayHostStartedMessage() {
#if QT_CONFIG(xcb)
  // Other platforms may offer the X11 interface too (offscreen does) with no
  // connection behind it.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return 0;
  const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return 0;
  xcb_connection_t* connection = x11->connection();
  if (connection == nullptr) return 0;
  constexpr std::string_view name = "MANAGER";
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
  const std::unique_ptr<xcb_intern_atom_reply_t, TFreeReply> reply(
      xcb_intern_atom_reply(connection, cookie, nullptr));
  return reply ? reply->atom : 0;
#else
  return 0;
#endif
}

} // namespace tray::qt
