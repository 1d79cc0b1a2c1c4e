#include "tests/support/TempDir.h"

#include "tests/support/System.h"

#include <stdlib.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace testsupport {

TTempDir::TTempDir(const std::string& prefix) {
  const char* root = std::getenv("TMPDIR");
  std::string pattern = (root != nullptr && *root != '\0' ? std::string(root) : "/tmp");
  pattern += "/" + prefix + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(ErrnoText("mkdtemp"));
  DirPath = pattern;
}

TTempDir::~TTempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(DirPath, ignored);
}

} // namespace testsupport
