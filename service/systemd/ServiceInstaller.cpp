#include "service/systemd/ServiceInstaller.h"

#include "service/systemd/SystemdManager.h"
#include "service/systemd/UnitFile.h"

#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace service {
namespace fs = std::filesystem;

namespace {

const fs::path UnitDirectory = "/etc/systemd/system";
// Where systemctl enable puts the link for WantedBy=multi-user.target.
const fs::path WantsDirectory = UnitDirectory / "multi-user.target.wants";

struct TFileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string UnitName(const TServiceSettings& settings) { return settings.Name + ".service"; }

fs::path EnablementLink(const TServiceSettings& settings) {
  return WantsDirectory / UnitName(settings);
}

bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void RemoveQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

void Fill(std::FILE* file, const fs::path& path, const std::string& text) {
  // systemd warns about unit files that others may write.
  if (::fchmod(::fileno(file), 0644) != 0) ThrowErrno("cannot set the mode of " + path.string());
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0) {
    ThrowErrno("cannot write " + path.string());
  }
}

void WriteNewFile(const fs::path& path, const std::string& text) {
  // "x": never over a file that appeared meanwhile.
  std::unique_ptr<std::FILE, TFileClose> file(std::fopen(path.c_str(), "wx"));
  if (!file) ThrowErrno("cannot create " + path.string());
  try {
    Fill(file.get(), path, text);
    if (std::fclose(file.release()) != 0) ThrowErrno("cannot write " + path.string());
  } catch (...) {
    file.reset();
    RemoveQuietly(path);
    throw;
  }
}

void Enable(const TServiceSettings& settings) {
  fs::create_directories(WantsDirectory);
  const fs::path link = EnablementLink(settings);
  // A link left from an earlier install would point to the same place.
  if (fs::is_symlink(fs::symlink_status(link))) fs::remove(link);
  fs::create_symlink(UnitPath(settings), link);
}

// Only a link made here: what else stands there is left alone.
void RemoveOwnLink(const TServiceSettings& settings) {
  std::error_code error;
  if (fs::read_symlink(EnablementLink(settings), error) == UnitPath(settings)) {
    RemoveQuietly(EnablementLink(settings));
  }
}

bool UserExists(const std::string& user) {
  if (user.empty()) return false;
  passwd entry{};
  passwd* found = nullptr;
  std::string buffer(16384, '\0');
  return ::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
         found != nullptr;
}

} // namespace

fs::path UnitPath(const TServiceSettings& settings) { return UnitDirectory / UnitName(settings); }

void InstallUnit(const TServiceSettings& settings, const std::string& executable) {
  const std::string text =
      UnitFileText(settings, {.Executable = executable,
                              .User = UserExists(settings.User) ? settings.User : std::string(),
                              .Comment = "Written by " + settings.Name + " -INSTALL, removed by " +
                                         settings.Name + " -UNINSTALL."});
  const fs::path unit = UnitPath(settings);
  if (Exists(unit)) {
    throw std::runtime_error("it is installed already (" + unit.string() +
                             " exists); uninstall it first with -UNINSTALL");
  }
  WriteNewFile(unit, text);
  try {
    if (settings.StartType == TStartType::Automatic) Enable(settings);
    if (SystemdRunning()) ReloadSystemd();
  } catch (...) {
    RemoveOwnLink(settings);
    RemoveQuietly(unit);
    throw;
  }
}

void UninstallUnit(const TServiceSettings& settings) {
  const fs::path unit = UnitPath(settings);
  if (!Exists(unit))
    throw std::runtime_error("it is not installed (there is no " + unit.string() + ")");
  fs::remove(EnablementLink(settings));
  fs::remove(unit);
  if (SystemdRunning()) ReloadSystemd();
}

} // namespace service
