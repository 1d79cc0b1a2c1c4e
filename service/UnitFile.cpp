#include "service/UnitFile.h"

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

std::string Description(const std::string& displayName) {
  if (displayName.empty() || std::any_of(displayName.begin(), displayName.end(), IsControl)) {
    throw std::runtime_error("the display name must be one line of text");
  }
  return EscapeSpecifiers(displayName);
}

} // namespace

std::string UnitFileText(const TServiceSettings& settings, const std::string& executable) {
  std::ostringstream text;
  text << "# Written by " << settings.Name << " -INSTALL, removed by " << settings.Name
       << " -UNINSTALL.\n"
       << "[Unit]\n"
       << "Description=" << Description(settings.DisplayName) << "\n"
       << "\n"
       << "[Service]\n"
       << "Type=notify\n"
       << "ExecStart=" << QuotedExecutable(executable) << "\n"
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
