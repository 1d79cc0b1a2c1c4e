#include "service/windows/EventLog.h"

#include "Messages.h" // made by windmc from Messages.mc
#include "service/Texts.h"
#include "windows/WinText.h"

#include <windows.h>

#include <iostream>
#include <stdexcept>

namespace windows {

namespace {

std::wstring SourceKey() {
  return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + ServiceName();
}

void Check(LSTATUS status, const char* what) {
  if (status != ERROR_SUCCESS)
    throw std::runtime_error(std::string(what) + ": " +
                             SystemErrorText(static_cast<DWORD>(status)));
}

} // namespace

const std::wstring& ServiceName() {
  static const std::wstring name = Widen(service::ServiceName);
  return name;
}

void LogError(const std::string& text) {
  // Also on stderr, where a console that started the program by hand sees it.
  std::cerr << service::ServiceName << ": " << text << '\n';
  HANDLE source = RegisterEventSourceW(nullptr, ServiceName().c_str());
  if (source == nullptr) return;
  const std::wstring wide = Widen(text);
  const wchar_t* strings[] = {wide.c_str()};
  ReportEventW(source, EVENTLOG_ERROR_TYPE, 0, MSG_SERVICE_TEXT, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void AddEventSource(const std::wstring& executablePath) {
  HKEY key = nullptr;
  Check(RegCreateKeyExW(HKEY_LOCAL_MACHINE, SourceKey().c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr),
        "cannot register the event source");
  const auto bytes = static_cast<DWORD>((executablePath.size() + 1) * sizeof(wchar_t));
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  LSTATUS status = RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                  reinterpret_cast<const BYTE*>(executablePath.c_str()), bytes);
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
  Check(status, "cannot register the event source");
}

void RemoveEventSource() {
  const LSTATUS status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, SourceKey().c_str());
  if (status != ERROR_FILE_NOT_FOUND) Check(status, "cannot remove the event source");
}

} // namespace windows
