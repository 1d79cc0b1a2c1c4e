#include "platform/IniFile.h"

#include "platform/TextToInt.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace platform {
namespace {

std::string_view Trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A value in matching quotes loses them, as the classic reader does.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

std::string ReadFailure(const std::string& path, int error) {
  return "cannot read " + path + ": " + std::strerror(error);
}

} // namespace

bool TIniFile::SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

TIniFile::TIniFile(const std::string& path) {
  std::error_code statusError;
  const auto status = std::filesystem::status(path, statusError);
  if (status.type() == std::filesystem::file_type::not_found) return;
  if (status.type() == std::filesystem::file_type::directory) {
    Error = ReadFailure(path, EISDIR);
    return;
  }
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Error = ReadFailure(path, errno != 0 ? errno : EACCES);
    return;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    Error = ReadFailure(path, errno != 0 ? errno : EIO);
    return;
  }
  Parse(text);
}

TIniFile TIniFile::FromText(std::string_view text) {
  TIniFile ini;
  ini.Parse(text);
  return ini;
}

void TIniFile::Parse(std::string_view text) {
  std::string section;
  int number = 0;
  while (!text.empty()) {
    ++number;
    std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      std::size_t close = line.find(']');
      if (close != std::string_view::npos) {
        section = std::string(Trim(line.substr(1, close - 1)));
        SectionList.push_back({section, number});
      } else {
        Stray.push_back(number);
      }
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      Stray.push_back(number);
      continue;
    }
    EntryList.push_back({section, std::string(Trim(line.substr(0, eq))),
                         std::string(Unquote(Trim(line.substr(eq + 1)))), number});
  }
}

const TIniFile::TEntry* TIniFile::Find(std::string_view section, std::string_view key) const {
  for (const TEntry& e : EntryList) {
    if (SameName(e.Section, section) && SameName(e.Key, key)) return &e;
  }
  return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
  const TEntry* entry = Find(section, key);
  std::string_view result = entry ? std::string_view(entry->Value) : defaultValue;
  return std::string(result.substr(0, MaxValueLength));
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int defaultValue) const {
  const TEntry* entry = Find(section, key);
  if (!entry) return defaultValue;
  return TextToInt(entry->Value).value_or(defaultValue);
}

} // namespace platform
