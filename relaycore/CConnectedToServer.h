// Outgoing server links: the peers this node dials.
#pragma once

#include <string_view>

namespace relay {

class TConnectedToServers {
public:
  int Count() const { return 0; }
  void ConnectAll() {}
  void DisconnectAll() {}
  void SendLocal(std::string_view) {}
  void Relay(std::string_view, std::string_view) {}
};

} // namespace relay
