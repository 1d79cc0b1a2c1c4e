// A directory of a test's own, made by mkdtemp under $TMPDIR (or /tmp) and
// removed with all it holds when its owner goes.
#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

class TTempDir {
public:
  // Named prefix and six random characters; throws std::runtime_error.
  explicit TTempDir(const std::string& prefix);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::filesystem::path& Path() const { return DirPath; }

private:
  std::filesystem::path DirPath;
};

} // namespace testsupport
