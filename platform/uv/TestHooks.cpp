#include "platform/uv/TestHooks.h"

#include "platform/uv/ProcessLoop.h"
#include "platform/uv/UvClientSocket.h"
#include "platform/uv/UvServerSocket.h"

namespace platform::uv {

int DescriptorOf(const TConnection& connection) {
  if (const auto* accepted = dynamic_cast<const TUvServerConnection*>(&connection)) {
    return accepted->Descriptor();
  }
  if (const auto* dialled = dynamic_cast<const TUvClientSocket*>(&connection)) {
    return dialled->Descriptor();
  }
  return -1;
}

void SetNodeMaxUnsent(std::size_t bytes) {
  TLoop::Instance().Budget().SetMax(TSendClass::Client, bytes);
}

void SetNodeMaxLinkUnsent(std::size_t bytes) {
  TLoop::Instance().Budget().SetMax(TSendClass::Link, bytes);
}

std::size_t NodeUnsent() { return TLoop::Instance().Budget().Total(TSendClass::Client); }

} // namespace platform::uv
