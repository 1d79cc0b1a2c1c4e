// Command-line switches as the service framework reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace service {

// Whether an argument is "-" or "/" followed by name, compared without regard
// to (ASCII) case.
bool FindSwitch(const std::vector<std::string>& arguments, std::string_view name);

} // namespace service
