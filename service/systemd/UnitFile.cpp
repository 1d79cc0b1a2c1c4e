#include "service/systemd/UnitFile.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace service {
namespace {

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// A unit file expands %-specifiers in values; "%%" is a plain "%".
std::string EscapeSpecifiers(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '%') escaped += '%';
    escaped += c;
  }
  return escaped;
}

// systemd refuses quotes and backslashes in an executable's name even when
// escaped, so those are refused here rather than written into a unit that
// would never start.
std::string QuotedExecutable(const std::string& path) {
  if (path.empty() || path.front() != '/') {
    throw std::runtime_error("the executable's full path is not known");
  }
  if (std::any_of(path.begin(), path.end(),
                  [](char c) { return IsControl(c) || c == '"' || c == '\'' || c == '\\'; })) {
    throw std::runtime_error("systemd cannot start an executable whose path holds a quote, a "
                             "backslash or a control character: " +
                             path);
  }
  return '"' + EscapeSpecifiers(path) + '"';
}

std::string OneLine(const std::string& text, const char* what) {
  if (text.empty() || std::any_of(text.begin(), text.end(), IsControl)) {
    throw std::runtime_error(std::string(what) + " must be one line of text");
  }
  return EscapeSpecifiers(text);
}

// What systemd takes as a user name, so that nothing else can get into the
// line.
std::string UserName(const std::string& user) {
  const bool valid = !user.empty() && user.size() <= 31 && user.front() != '-' &&
                     std::all_of(user.begin(), user.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '_' || c == '-';
                     });
  if (!valid) throw std::runtime_error("the user name \"" + user + "\" cannot go into a unit");
  return user;
}

} // namespace

std::string UnitFileText(const TServiceSettings& settings, const TUnitFileOptions& options) {
  std::ostringstream text;
  text << "# " << OneLine(options.Comment, "the comment") << "\n"
       << "[Unit]\n"
       << "Description=" << OneLine(settings.DisplayName, "the display name") << "\n";
  if (!settings.Documentation.empty()) {
    text << "Documentation=" << OneLine(settings.Documentation, "the documentation") << "\n";
  }
  // Peers are dialled at start, so the network should be up by then.
  text << "After=network-online.target\n"
       << "Wants=network-online.target\n"
       << "\n"
       << "[Service]\n"
       << "Type=notify\n"
       << "ExecStart=" << QuotedExecutable(options.Executable) << "\n";
  if (!options.User.empty()) text << "User=" << UserName(options.User) << "\n";
  text << "Restart=on-failure\n"
       << "# The service reloads on SIGHUP, between RELOADING=1 and READY=1.\n"
       << "ExecReload=/bin/kill -HUP $MAINPID\n"
       << "# The server reads only the file beside its executable, writes no file\n"
       << "# and needs no device: none of this changes what it does.\n"
       << "NoNewPrivileges=yes\n"
       << "ProtectSystem=strict\n"
       << "ProtectHome=read-only\n"
       << "PrivateDevices=yes\n"
       << "\n"
       << "[Install]\n"
       << "WantedBy=multi-user.target\n";
  return text.str();
}

} // namespace service
