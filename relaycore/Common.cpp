#include "relaycore/Common.h"

#include "platform/IniFile.h"
#include "platform/Platform.h"
#include "relaycore/CConnectedClient.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/CServerMessage.h"
#include "relaycore/NodeLog.h"
#include "relaycore/Settings.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

namespace relay {

std::string LocalIP;
std::string NodeIdentity;
bool Stopping = false;

std::unique_ptr<TServerMessageList> ServerMessages;
std::unique_ptr<TConnectedToServers> ConnectedToServers;
std::unique_ptr<TConnectedServers> ConnectedServers;
std::unique_ptr<TConnectedClients> ConnectedClients;

namespace {

// The identity keeps what of the host name fits the classic 16-byte buffer.
constexpr std::size_t MaxComputerNameLength = 15;

bool IsLoopback(const platform::TIPv4Address& address) { return address[0] == 127; }

std::optional<platform::TIPv4Address>
FirstNotLoopback(const std::vector<platform::TIPv4Address>& addresses) {
  for (const platform::TIPv4Address& address : addresses) {
    if (!IsLoopback(address)) return address;
  }
  return std::nullopt;
}

std::string Dotted(const platform::TIPv4Address& address) {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", address[0], address[1], address[2], address[3]);
  return text;
}

// The address that tells this machine's node from the others': what the
// whole computer name resolves to, passing over loopback, which a stock
// Debian hosts file gives every machine's own name (127.0.1.1); else the
// first interface address that is not loopback; else what the name resolves
// to all the same, loopback or none.
std::optional<platform::TIPv4Address> LocalAddress(const std::string& computerName) {
  const std::vector<platform::TIPv4Address> resolved = platform::ResolveIPv4Addresses(computerName);
  if (auto address = FirstNotLoopback(resolved)) return address;
  if (auto address = FirstNotLoopback(platform::InterfaceIPv4Addresses())) return address;
  if (!resolved.empty()) return resolved.front();
  return std::nullopt;
}

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::string ConfigPath() { return DirectoryOf(platform::ExecutablePath()) + "/" + ConfigFileName; }

platform::TIniFile ReadConfig() { return platform::TIniFile(ConfigPath()); }

void OpenListener(platform::TServerSocket& listener, const char* portKey) {
  if (listener.Port < 1 || listener.Port > 65535) {
    throw std::runtime_error(std::string("[Connection] ") + portKey + "=" +
                             std::to_string(listener.Port) + " is not a TCP port (1 to 65535)");
  }
  listener.Open();
}

// Whatever the level: an operator must hear of messages that may be lost.
void ReportLinkEvent(const std::string& message) {
  platform::LogAlways(platform::TLogLevel::Warning, message);
}

void ComputeIdentity() {
  const std::string computerName = platform::ComputerName();
  const std::optional<platform::TIPv4Address> address = LocalAddress(computerName);
  // No address at all leaves the previous one in place.
  if (address) LocalIP = Dotted(*address);
  NodeIdentity = LocalIP + "/" + computerName.substr(0, MaxComputerNameLength);
  if (!address || IsLoopback(*address)) {
    platform::ReportUnhandledError("No IPv4 address but loopback on this computer: node identity " +
                                   NodeIdentity + ", which nodes on other computers may share");
  }
}

void StartAll() {
  Stopping = false;
  // An ini that is there but cannot be read must not pass for an empty one:
  // its defaults include an empty ServerPassword, which lets any server in.
  if (const platform::TIniFile ini = ReadConfig(); !ini.ReadError().empty()) {
    throw std::runtime_error(ini.ReadError());
  }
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

namespace {

void LogPortChange(const char* key, int running, int configured) {
  if (running == configured) return;
  platform::Log(platform::TLogLevel::Warning,
                std::string("[Connection] ") + key + "=" + std::to_string(configured) +
                    " differs from the port in use (" + std::to_string(running) +
                    "): it takes effect at the next start");
}

void RebuildLinks() {
  // Closing them is no stop of the node, but their drops must not be
  // logged or re-armed as if the peers had gone.
  Stopping = true;
  ConnectedToServers->DisconnectAll();
  Stopping = false;
  ConnectedToServers->ConnectAll();
}

int LinksUp() {
  int up = 0;
  for (int i = 0; i < ConnectedToServers->Count(); ++i) {
    if (ConnectedToServers->Items(i).StateText() == "up") ++up;
  }
  return up;
}

int LinksInLoggedIn() {
  int in = 0;
  for (const TConnectedServer& server : *ConnectedServers) {
    if (server.LoggedIn) ++in;
  }
  return in;
}

void SnapshotClients() {
  for (const TConnectedClient& client : *ConnectedClients) {
    if (client.Socket() == nullptr) continue;
    platform::LogAlways(platform::TLogLevel::Info, "client " + AddressText(*client.Socket()) +
                                                       " name " + platform::LogText(client.Name()) +
                                                       " since " + TimeText(client.Since));
  }
}

void SnapshotLinksOut() {
  for (int i = 0; i < ConnectedToServers->Count(); ++i) {
    TConnectedToServer& link = ConnectedToServers->Items(i);
    platform::LogAlways(platform::TLogLevel::Info,
                        "link out [" + link.Section + "] " + link.Target() + " " +
                            link.StateText() + " since " + TimeText(link.Since) +
                            "; last error: " + (link.LastError.empty() ? "none" : link.LastError));
  }
}

void SnapshotLinksIn() {
  for (const TConnectedServer& server : *ConnectedServers) {
    if (server.Socket() == nullptr) continue;
    platform::LogAlways(
        platform::TLogLevel::Info,
        "link in " + AddressText(*server.Socket()) + " origin " +
            (server.PeerOrigin.empty() ? "none" : platform::LogText(server.PeerOrigin)) +
            (server.LoggedIn ? " logged in" : " not logged in") + " since " +
            TimeText(server.Since));
  }
}

} // namespace

bool ReloadAll() {
  const platform::TIniFile ini = ReadConfig();
  const std::vector<TConfigProblem> problems = CheckConfig(ini);
  if (HasFatal(problems)) {
    for (const TConfigProblem& problem : problems) {
      if (problem.Fatal)
        platform::Log(platform::TLogLevel::Error, "reload refused: " + ProblemLine(problem));
    }
    return false;
  }
  const TSettings settings = ReadSettings(ini);
  platform::SetLogLevel(settings.LogLevel);
  LogPortChange("ClientPort", ConnectedClients->Listener->Port, settings.ClientPort);
  LogPortChange("ServerPort", ConnectedServers->Listener->Port, settings.ServerPort);
  ConnectedServers->ServerPassword = settings.ServerPassword;
  try {
    RebuildLinks();
  } catch (const std::exception& error) {
    platform::Log(platform::TLogLevel::Error, std::string("reload: ") + error.what());
    return false;
  }
  platform::Log(platform::TLogLevel::Info,
                "configuration reloaded: " + std::to_string(settings.Peers.size()) + " peers");
  return true;
}

std::string StatusText() {
  return std::to_string(ConnectedClients->Listener->ActiveConnections()) + " clients; links out " +
         std::to_string(LinksUp()) + " of " + std::to_string(ConnectedToServers->Count()) +
         " up; links in " + std::to_string(LinksInLoggedIn());
}

void WriteSnapshot() {
  platform::LogAlways(platform::TLogLevel::Info, "snapshot: " + StatusText());
  SnapshotClients();
  SnapshotLinksOut();
  SnapshotLinksIn();
}

TRelayProcess::TRelayProcess() {
  ServerMessages = std::make_unique<TServerMessageList>();
  ConnectedToServers = std::make_unique<TConnectedToServers>();
  ConnectedServers = std::make_unique<TConnectedServers>();
  ConnectedClients = std::make_unique<TConnectedClients>();
  Stopping = false;
  platform::SetLogLevel(ReadSettings(ReadConfig()).LogLevel);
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
