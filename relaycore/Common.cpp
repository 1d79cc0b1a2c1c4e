#include "relaycore/Common.h"

#include "platform/IniFile.h"
#include "platform/Platform.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/CServerMessage.h"

#include <cstdio>
#include <stdexcept>

namespace relay {

std::string LocalIP;
std::string NodeIdentity;
bool Stopping = false;

std::unique_ptr<TServerMessageList> ServerMessages;
std::unique_ptr<TConnectedToServers> ConnectedToServers;
std::unique_ptr<TConnectedServers> ConnectedServers;
std::unique_ptr<TConnectedClients> ConnectedClients;

namespace {

// The host name keeps what fits the classic 16-byte buffer.
constexpr std::size_t MaxComputerNameLength = 15;

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

platform::TIniFile ReadConfig() {
  return platform::TIniFile(DirectoryOf(platform::ExecutablePath()) + "/" + ConfigFileName);
}

void OpenListener(platform::TServerSocket& listener, const char* portKey) {
  if (listener.Port < 1 || listener.Port > 65535) {
    throw std::runtime_error(std::string("[Connection] ") + portKey + "=" +
                             std::to_string(listener.Port) + " is not a TCP port (1 to 65535)");
  }
  listener.Open();
}

void ReportLinkEvent(const std::string& message) { platform::ReportNotice(message); }

void ComputeIdentity() {
  const std::string name = platform::ComputerName().substr(0, MaxComputerNameLength);
  // A name that resolves to nothing leaves the previous address in place.
  if (const auto address = platform::ResolveIPv4(name)) {
    char text[16];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", (*address)[0], (*address)[1], (*address)[2],
                  (*address)[3]);
    LocalIP = text;
  }
  NodeIdentity = LocalIP + "/" + name;
}

void StartAll() {
  Stopping = false;
  ConnectedClients->Open();
  ConnectedServers->Open();
  ConnectedToServers->ConnectAll();
}

void StopAll() {
  Stopping = true;
  ConnectedClients->Close();
  ConnectedServers->Close();
  ConnectedToServers->DisconnectAll();
}

TRelayProcess::TRelayProcess() {
  ServerMessages = std::make_unique<TServerMessageList>();
  ConnectedToServers = std::make_unique<TConnectedToServers>();
  ConnectedServers = std::make_unique<TConnectedServers>();
  ConnectedClients = std::make_unique<TConnectedClients>();
  Stopping = false;
}

TRelayProcess::~TRelayProcess() {
  NodeIdentity.clear();
  LocalIP.clear();
  ConnectedClients.reset();
  ConnectedServers.reset();
  ConnectedToServers.reset();
  ServerMessages.reset();
}

} // namespace relay
