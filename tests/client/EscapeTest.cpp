// Does watch keep every body on one line, and can the line be read back to
// the very bytes?
#include "client/Escape.h"

#include <gtest/gtest.h>

#include <string>

namespace client {
namespace {

using namespace std::string_literals;

struct TEscapeCase {
  std::string Body;
  std::string Line;
};

TEST(ClientEscape, BackslashNewlineAndNulAreEscapedAndNothingElse) {
  const TEscapeCase cases[] = {
      {"hi", "hi"},
      {"a\nb", "a\\nb"},
      {"a\0b"s, "a\\0b"},
      {"a\\b", "a\\\\b"},
      // The backslash of a written escape is itself escaped, so \n and a
      // newline stay apart.
      {"\\n", "\\\\n"},
      {"\0\n\\"s, "\\0\\n\\\\"},
      {"tab\tcr\r\xff", "tab\tcr\r\xff"},
      {"", ""},
  };
  for (const TEscapeCase& c : cases) {
    EXPECT_EQ(EscapeBody(c.Body), c.Line) << c.Line;
  }
}

} // namespace
} // namespace client
