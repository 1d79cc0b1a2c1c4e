// What is process-wide in a relay node: its identity, the stopping flag, the
// four long-lived objects with their order of creation and destruction, the
// configuration file, and the three calls through which a host drives the
// node.
#pragma once

#include <memory>
#include <string>

namespace platform {
class TIniFile;
class TServerSocket;
} // namespace platform

namespace relay {

class TServerMessageList;
class TConnectedToServers;
class TConnectedServers;
class TConnectedClients;

inline constexpr const char* ConfigFileName = "ZorvikSrv.ini";

extern std::string LocalIP;
extern std::string NodeIdentity;
extern bool Stopping;

extern std::unique_ptr<TServerMessageList> ServerMessages;
extern std::unique_ptr<TConnectedToServers> ConnectedToServers;
extern std::unique_ptr<TConnectedServers> ConnectedServers;
extern std::unique_ptr<TConnectedClients> ConnectedClients;

// The path of the configuration file beside the running executable.
std::string ConfigPath();
// That file, read anew.
platform::TIniFile ReadConfig();

// Opens a listener on its configured port; a port outside 1 to 65535 fails
// with a message naming the setting.
void OpenListener(platform::TServerSocket& listener, const char* portKey);

// What the node did to a server link to protect itself, for the operator:
// the one place such reports leave the relay core.
void ReportLinkEvent(const std::string& message);

// Sets LocalIP and NodeIdentity; reports, once, when this computer has no
// address but loopback.
void ComputeIdentity();
// Opens both listeners and dials the configured peers. A step that fails
// throws std::runtime_error and the later steps do not run; an ini that
// exists but cannot be read fails before the first.
void StartAll();
void StopAll();

// Operating a running node; hosts call these on the loop thread.
//
// Takes the configuration anew: when its check finds a problem that would
// fail a start, nothing changes and the problems are logged; otherwise the
// server password, the log level and the peers are taken (the outgoing links
// are rebuilt; clients and incoming links stay), and a changed port is logged
// as waiting for the next start. Whether it was taken.
bool ReloadAll();
// Writes one line per client, outgoing link and incoming link to the event
// log, whatever its level.
void WriteSnapshot();
// "12 clients; links out 1 of 2 up; links in 1"
std::string StatusText();

// Creates the four objects at construction and destroys them, in reverse
// order, at destruction. A host holds exactly one, around everything else it
// does; so do unit tests, one per case.
class TRelayProcess {
public:
  TRelayProcess();
  ~TRelayProcess();
  TRelayProcess(const TRelayProcess&) = delete;
  TRelayProcess& operator=(const TRelayProcess&) = delete;
};

} // namespace relay
