// Reader of initialization files: "[Section]" lines open a section, "Key=Value"
// lines below give its keys. Section and key names match without regard to
// case; anything missing gives the caller's default. Only reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

class TIniFile {
public:
  // Text values keep at most this many bytes.
  static constexpr std::size_t MaxValueLength = 2047;

  // A file that cannot be read behaves as an empty one.
  explicit TIniFile(const std::string& path);
  static TIniFile FromText(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // The value converted by TextToInt; a missing, empty or unconvertible value
  // gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

private:
  TIniFile() = default;
  void Parse(std::string_view text);
  const std::string* Find(std::string_view section, std::string_view key) const;

  struct TEntry {
    std::string Section, Key, Value;
  };
  std::vector<TEntry> Entries;
};

} // namespace platform
