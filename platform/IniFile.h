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

  // A missing file behaves as an empty one; so does one that exists but
  // cannot be read, which ReadError then names.
  explicit TIniFile(const std::string& path);
  static TIniFile FromText(std::string_view text);

  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue) const;
  // The value converted by TextToInt; a missing, empty or unconvertible value
  // gives the default.
  int ReadInteger(std::string_view section, std::string_view key, int defaultValue) const;

  // Empty when the file was read or does not exist; otherwise why it could
  // not be read, naming its path.
  const std::string& ReadError() const { return Error; }

  // What the file holds, line by line (from 1), for checking it.
  struct TEntry {
    std::string Section, Key, Value;
    int Line = 0;
  };
  struct TSection {
    std::string Name;
    int Line = 0;
  };
  const std::vector<TEntry>& Entries() const { return EntryList; }
  const std::vector<TSection>& Sections() const { return SectionList; }
  // Lines that are neither blank, a comment, a section nor Key=Value.
  const std::vector<int>& StrayLines() const { return Stray; }
  // The entry that the readers use, or null.
  const TEntry* Find(std::string_view section, std::string_view key) const;

  static bool SameName(std::string_view a, std::string_view b);

private:
  TIniFile() = default;
  void Parse(std::string_view text);

  std::vector<TEntry> EntryList;
  std::vector<TSection> SectionList;
  std::vector<int> Stray;
  std::string Error;
};

} // namespace platform
