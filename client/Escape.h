// How watch writes a message body on one line of its own.
#pragma once

#include <string>
#include <string_view>

namespace client {

// Backslash as \\, newline as \n, NUL as \0; every other byte as it is.
std::string EscapeBody(std::string_view body);

} // namespace client
