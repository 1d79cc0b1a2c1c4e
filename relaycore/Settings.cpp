#include "relaycore/Settings.h"

#include "platform/IniFile.h"
#include "platform/Platform.h"
#include "platform/TextToInt.h"
#include "relaycore/Common.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

namespace relay {
namespace {

using platform::TIniFile;

constexpr int MaxPort = 65535;

bool IsPort(int value) { return value >= 1 && value <= MaxPort; }

std::string PeerSection(int n) { return "Server" + std::to_string(n); }

// The n of "Server<n>" (no sign, no leading zero), or 0.
int PeerNumber(std::string_view section) {
  constexpr std::string_view Prefix = "Server";
  if (section.size() <= Prefix.size() ||
      !TIniFile::SameName(section.substr(0, Prefix.size()), Prefix))
    return 0;
  const std::string_view digits = section.substr(Prefix.size());
  if (digits.front() == '0') return 0;
  int n = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return error == std::errc() && end == digits.data() + digits.size() ? n : 0;
}

bool KnownKey(std::string_view section, std::string_view key) {
  auto any = [key](std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(),
                       [key](std::string_view name) { return TIniFile::SameName(key, name); });
  };
  if (TIniFile::SameName(section, "Connection"))
    return any({"ClientPort", "ServerPort", "ServerPassword"});
  if (TIniFile::SameName(section, "General")) return any({"ServerCount", "LogLevel"});
  if (PeerNumber(section) > 0) return any({"IP", "Port", "Password"});
  return false;
}

bool KnownSection(std::string_view section) {
  return TIniFile::SameName(section, "Connection") || TIniFile::SameName(section, "General") ||
         PeerNumber(section) > 0;
}

int LineOf(const TIniFile& ini, std::string_view section, std::string_view key) {
  const TIniFile::TEntry* entry = ini.Find(section, key);
  return entry ? entry->Line : 0;
}

std::string SectionKey(std::string_view section, std::string_view key) {
  return "[" + std::string(section) + "] " + std::string(key);
}

class TChecker {
public:
  explicit TChecker(const TIniFile& configuration) : Ini(configuration) {}

  std::vector<TConfigProblem> Run() {
    if (!Ini.ReadError().empty()) {
      Add(0, true, Ini.ReadError());
      return std::move(Problems);
    }
    CheckLines();
    CheckNumbers();
    CheckPorts();
    CheckPeers();
    CheckLogLevel();
    CheckPassword();
    std::stable_sort(
        Problems.begin(), Problems.end(),
        [](const TConfigProblem& a, const TConfigProblem& b) { return a.Line < b.Line; });
    return std::move(Problems);
  }

private:
  void Add(int line, bool fatal, std::string text) {
    Problems.push_back({line, fatal, std::move(text)});
  }

  void CheckLines() {
    for (const int line : Ini.StrayLines())
      Add(line, false, "not a [Section] or Key=Value line; ignored");
    for (const auto& section : Ini.Sections()) {
      if (!KnownSection(section.Name))
        Add(section.Line, false,
            "unknown section [" + platform::LogText(section.Name) + "]; ignored");
    }
    for (const auto& entry : Ini.Entries()) {
      if (KnownSection(entry.Section) && !KnownKey(entry.Section, entry.Key)) {
        Add(entry.Line, false,
            "unknown key " + SectionKey(entry.Section, platform::LogText(entry.Key)) + "; ignored");
      }
      if (Ini.Find(entry.Section, entry.Key) != &entry) {
        Add(entry.Line, false,
            SectionKey(entry.Section, entry.Key) + " appears again; the first one, on line " +
                std::to_string(Ini.Find(entry.Section, entry.Key)->Line) + ", applies");
      }
    }
  }

  // Integer keys whose text does not convert.
  void CheckNumbers() {
    struct TKey {
      std::string Section;
      const char* Key;
      int Default;
    };
    std::vector<TKey> keys{{"Connection", "ClientPort", DefaultClientPort},
                           {"Connection", "ServerPort", DefaultServerPort},
                           {"General", "ServerCount", 0}};
    for (const auto& section : Ini.Sections()) {
      const bool listed = std::any_of(keys.begin(), keys.end(), [&](const TKey& key) {
        return TIniFile::SameName(key.Section, section.Name);
      });
      if (PeerNumber(section.Name) > 0 && !listed)
        keys.push_back({section.Name, "Port", DefaultServerPort});
    }
    for (const TKey& key : keys) {
      const TIniFile::TEntry* entry = Ini.Find(key.Section, key.Key);
      if (entry == nullptr || entry->Value.empty() || platform::TextToInt(entry->Value)) continue;
      Add(entry->Line, false,
          SectionKey(entry->Section, entry->Key) + "=" + platform::LogText(entry->Value) +
              " is not a number; the default " + std::to_string(key.Default) + " applies");
    }
  }

  void CheckPorts() {
    const TSettings settings = ReadSettings(Ini);
    CheckPort("ClientPort", settings.ClientPort);
    CheckPort("ServerPort", settings.ServerPort);
  }

  void CheckPort(const char* key, int port) {
    if (IsPort(port)) return;
    Add(LineOf(Ini, "Connection", key), true,
        SectionKey("Connection", key) + "=" + std::to_string(port) +
            " is not a TCP port (1 to 65535); the node cannot start");
  }

  void CheckPeers() {
    const int count = Ini.ReadInteger("General", "ServerCount", 0);
    const int countLine = LineOf(Ini, "General", "ServerCount");
    for (const TPeerSettings& peer : ReadSettings(Ini).Peers) {
      const bool present =
          std::any_of(Ini.Sections().begin(), Ini.Sections().end(),
                      [&](const auto& s) { return TIniFile::SameName(s.Name, peer.Section); });
      if (!present) {
        Add(countLine, true,
            "[General] ServerCount=" + std::to_string(count) + " but there is no [" + peer.Section +
                "]: a peer without an IP; the node cannot start");
        continue;
      }
      if (peer.IP.empty()) {
        const int line = LineOf(Ini, peer.Section, "IP");
        Add(line != 0 ? line : SectionLine(peer.Section), true,
            "[" + peer.Section + "] has no IP; the node cannot start");
      }
      if (!IsPort(peer.Port)) {
        Add(LineOf(Ini, peer.Section, "Port"), true,
            SectionKey(peer.Section, "Port") + "=" + std::to_string(peer.Port) +
                " is not a TCP port (1 to 65535); the node cannot start");
      }
    }
    for (const auto& section : Ini.Sections()) {
      const int n = PeerNumber(section.Name);
      if (n > 0 && n > count) {
        Add(section.Line, false,
            "[" + section.Name +
                "] is not dialled: [General] ServerCount=" + std::to_string(count));
      }
    }
  }

  int SectionLine(std::string_view name) const {
    for (const auto& section : Ini.Sections()) {
      if (TIniFile::SameName(section.Name, name)) return section.Line;
    }
    return 0;
  }

  void CheckLogLevel() {
    const TIniFile::TEntry* entry = Ini.Find("General", "LogLevel");
    if (entry == nullptr || entry->Value.empty() || platform::ParseLogLevel(entry->Value)) return;
    Add(entry->Line, false,
        "[General] LogLevel=" + platform::LogText(entry->Value) +
            " is not error, warning, info or debug; the default error applies");
  }

  void CheckPassword() {
    if (!Ini.ReadString("Connection", "ServerPassword", "").empty()) return;
    Add(LineOf(Ini, "Connection", "ServerPassword"), false,
        "[Connection] ServerPassword is empty: any server may log in");
  }

  const TIniFile& Ini;
  std::vector<TConfigProblem> Problems;
};

std::string FileName() { return ConfigFileName; }

void WriteSettings(std::ostream& out, const TSettings& settings) {
  auto passwordState = [](const std::string& password) {
    return password.empty() ? "(empty)" : "(set)";
  };
  out << "[Connection] ClientPort=" << settings.ClientPort << "\n"
      << "[Connection] ServerPort=" << settings.ServerPort << "\n"
      << "[Connection] ServerPassword=" << passwordState(settings.ServerPassword) << "\n"
      << "[General] LogLevel=" << platform::LogLevelName(settings.LogLevel) << "\n"
      << "[General] ServerCount=" << settings.Peers.size() << "\n";
  for (const TPeerSettings& peer : settings.Peers) {
    out << "[" << peer.Section << "] IP=" << platform::LogText(peer.IP) << " Port=" << peer.Port
        << " Password=" << passwordState(peer.Password) << "\n";
  }
}

} // namespace

TSettings ReadSettings(const TIniFile& ini) {
  TSettings settings;
  settings.ClientPort = ini.ReadInteger("Connection", "ClientPort", DefaultClientPort);
  settings.ServerPort = ini.ReadInteger("Connection", "ServerPort", DefaultServerPort);
  settings.ServerPassword = ini.ReadString("Connection", "ServerPassword", "");
  settings.LogLevel = platform::ParseLogLevel(ini.ReadString("General", "LogLevel", ""))
                          .value_or(platform::TLogLevel::Error);
  const int count = ini.ReadInteger("General", "ServerCount", 0);
  for (int n = 1; n <= count; ++n) {
    TPeerSettings peer;
    peer.Section = PeerSection(n);
    peer.IP = ini.ReadString(peer.Section, "IP", "");
    peer.Port = ini.ReadInteger(peer.Section, "Port", DefaultServerPort);
    peer.Password = ini.ReadString(peer.Section, "Password", "");
    settings.Peers.push_back(std::move(peer));
  }
  return settings;
}

std::vector<TConfigProblem> CheckConfig(const TIniFile& ini) { return TChecker(ini).Run(); }

bool HasFatal(const std::vector<TConfigProblem>& problems) {
  return std::any_of(problems.begin(), problems.end(),
                     [](const TConfigProblem& problem) { return problem.Fatal; });
}

std::string ProblemLine(const TConfigProblem& problem) {
  const std::string where = problem.Line > 0 ? ":" + std::to_string(problem.Line) : "";
  return FileName() + where + ": " + problem.Text;
}

int WriteConfigCheck(std::ostream& out) {
  const std::string path = ConfigPath();
  const TIniFile ini(path);
  const std::vector<TConfigProblem> problems = CheckConfig(ini);
  out << "Configuration: " << path;
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) out << " (not there: the defaults apply)";
  out << "\n";
  if (ini.ReadError().empty()) WriteSettings(out, ReadSettings(ini));
  for (const TConfigProblem& problem : problems) out << ProblemLine(problem) << "\n";
  const bool fatal = HasFatal(problems);
  out << (fatal ? "The node would not start with this configuration.\n"
                : "The node would start with this configuration.\n");
  return fatal ? 1 : 0;
}

} // namespace relay
