#include "service/Switches.h"

#include <algorithm>
#include <cctype>

namespace service {
namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool IsSwitch(std::string_view argument, std::string_view name) {
  if (argument.empty() || (argument.front() != '-' && argument.front() != '/')) return false;
  return EqualIgnoringCase(argument.substr(1), name);
}

} // namespace

bool FindSwitch(const std::vector<std::string>& arguments, std::string_view name) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [name](const std::string& argument) { return IsSwitch(argument, name); });
}

} // namespace service
