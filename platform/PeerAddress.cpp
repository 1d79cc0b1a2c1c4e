#include "platform/Platform.h"

namespace platform {

std::string TPeerAddress::IpText() const {
  return std::to_string(Ip[0]) + "." + std::to_string(Ip[1]) + "." + std::to_string(Ip[2]) + "." +
         std::to_string(Ip[3]);
}

std::string TPeerAddress::Text() const { return IpText() + ":" + std::to_string(Port); }

} // namespace platform
