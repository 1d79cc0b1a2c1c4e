// The node's settings as the configuration file gives them, and the check of
// that file that an administrator runs before a start or a reload. Reading
// keeps the old rules (anything missing or unconvertible gives the default);
// the check says where those rules applied, and what would make a start fail.
#pragma once

#include "platform/EventLog.h"

#include <ostream>
#include <string>
#include <vector>

namespace platform {
class TIniFile;
}

namespace relay {

inline constexpr int DefaultClientPort = 6666;
inline constexpr int DefaultServerPort = 6667;

struct TPeerSettings {
  std::string Section; // "Server1", ...
  std::string IP;
  int Port = DefaultServerPort;
  std::string Password;
};

struct TSettings {
  int ClientPort = DefaultClientPort;
  int ServerPort = DefaultServerPort;
  std::string ServerPassword;
  platform::TLogLevel LogLevel = platform::TLogLevel::Error;
  std::vector<TPeerSettings> Peers; // [Server1] to [Server<ServerCount>]
};

TSettings ReadSettings(const platform::TIniFile& ini);

struct TConfigProblem {
  int Line = 0;       // 0: the file as a whole
  bool Fatal = false; // the node would not start with it
  std::string Text;
};

// Every problem, in the order of the file; an unreadable file is one fatal
// problem.
std::vector<TConfigProblem> CheckConfig(const platform::TIniFile& ini);
bool HasFatal(const std::vector<TConfigProblem>& problems);
// "ZorvikSrv.ini:3: text", or "ZorvikSrv.ini: text" without a line.
std::string ProblemLine(const TConfigProblem& problem);

// Reads the configuration file and writes its path, the settings in effect
// (no password, only whether one is set) and every problem. The exit status:
// 1 when the node would not start, else 0.
int WriteConfigCheck(std::ostream& out);

} // namespace relay
