// The service's entries in the Application event log, under the source
// ZorvikService, whose messages are in the program's own message table.
#pragma once

#include <string>

namespace windows {

// The service's name, as the wide Win32 calls take it.
const std::wstring& ServiceName();

void LogError(const std::string& text);

// At install and uninstall: the event source's registry key, naming this
// executable as its message file. Throws std::runtime_error.
void AddEventSource(const std::wstring& executablePath);
void RemoveEventSource();

} // namespace windows
