#include "service/windows/Installer.h"

#include "service/Texts.h"
#include "service/windows/EventLog.h"
#include "windows/WinText.h"

#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace windows {

namespace {

struct TServiceHandleClose {
  void operator()(SC_HANDLE handle) const { CloseServiceHandle(handle); }
};
using TServiceHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, TServiceHandleClose>;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + ": " + SystemErrorText(GetLastError()));
}

TServiceHandle OpenManager(DWORD access) {
  TServiceHandle manager(OpenSCManagerW(nullptr, nullptr, access));
  if (!manager) Fail("cannot open the Service Control Manager");
  return manager;
}

std::wstring ExecutablePath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) Fail("cannot find the program's own path");
  path.resize(length);
  return path;
}

} // namespace

void InstallService() {
  const std::wstring path = ExecutablePath();
  // In quotes, so that a path with spaces names this program and no other.
  const std::wstring command = L"\"" + path + L"\"";
  const TServiceHandle manager = OpenManager(SC_MANAGER_CREATE_SERVICE);
  // LocalService: the node needs its two ports and its ini, not the whole
  // machine that LocalSystem could reach.
  const TServiceHandle service(CreateServiceW(
      manager.get(), ServiceName().c_str(), Widen(service::DisplayName).c_str(),
      SERVICE_QUERY_STATUS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
      command.c_str(), nullptr, nullptr, nullptr, L"NT AUTHORITY\\LocalService", L""));
  if (!service) Fail("cannot install the service");
  AddEventSource(path);
}

void UninstallService() {
  const TServiceHandle manager = OpenManager(SC_MANAGER_CONNECT);
  const TServiceHandle service(OpenServiceW(manager.get(), ServiceName().c_str(), DELETE));
  if (!service) Fail("cannot open the service");
  if (!DeleteService(service.get())) Fail("cannot uninstall the service");
  RemoveEventSource();
}

} // namespace windows
