// Text between the relay node (UTF-8 and the system code page) and the wide
// Win32 calls of the Windows editions.
#pragma once

#include <string>
#include <string_view>

namespace windows {

std::wstring Widen(std::string_view text);
std::string Narrow(std::wstring_view text);
// FormatMessage's text for a Win32 error code, without its line end.
std::string SystemErrorText(unsigned long code);

} // namespace windows
