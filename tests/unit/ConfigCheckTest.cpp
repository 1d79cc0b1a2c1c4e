// Does the configuration check find each kind of problem on its line, tell
// the fatal ones apart, and read the settings by the start's own rules?
#include "platform/IniFile.h"
#include "relaycore/Settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TIniFile;

std::vector<std::string> ProblemLines(const std::string& ini) {
  std::vector<std::string> lines;
  for (const auto& problem : relay::CheckConfig(TIniFile::FromText(ini)))
    lines.push_back((problem.Fatal ? "F " : "W ") + relay::ProblemLine(problem));
  return lines;
}

TEST(ConfigCheck, FindsEachProblemOnItsLine) {
  struct TCase {
    std::string Ini;
    std::vector<std::string> Expected;
  };
  const std::string pw = "[Connection]\nServerPassword=pw\n";
  const std::vector<TCase> cases{
      {pw, {}},
      {pw + "ClientPort=0x1A0A\n", {}},
      {pw + "ClientPort=abc\n",
       {"W ZorvikSrv.ini:3: [Connection] ClientPort=abc is not a number; the default 6666 "
        "applies"}},
      {pw + "ClientPort=7\nclientport=8\n",
       {"W ZorvikSrv.ini:4: [Connection] clientport appears again; the first one, on line 3, "
        "applies"}},
      {pw + "[Server01]\nIP=1.2.3.4\n", {"W ZorvikSrv.ini:3: unknown section [Server01]; ignored"}},
      {pw + "[General]\nServerCount=1\n[server1]\nip=1.2.3.4\nPort=x\n",
       {"W ZorvikSrv.ini:7: [server1] Port=x is not a number; the default 6667 applies"}},
      {pw + "[General]\nServerCount=1\n[Server1]\nIP=\n",
       {"F ZorvikSrv.ini:6: [Server1] has no IP; the node cannot start"}},
      {pw + "[General]\nServerCount=1\n[Server1]\nPort=70000\n",
       {"F ZorvikSrv.ini:5: [Server1] has no IP; the node cannot start",
        "F ZorvikSrv.ini:6: [Server1] Port=70000 is not a TCP port (1 to 65535); the node cannot "
        "start"}},
      {"[Connection]\nServerPassword=\nServerPort=-1\n",
       {"W ZorvikSrv.ini:2: [Connection] ServerPassword is empty: any server may log in",
        "F ZorvikSrv.ini:3: [Connection] ServerPort=-1 is not a TCP port (1 to 65535); the node "
        "cannot start"}},
      {pw + "[General\n", {"W ZorvikSrv.ini:3: not a [Section] or Key=Value line; ignored"}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ProblemLines(c.Ini), c.Expected) << c.Ini;
  }
}

TEST(ConfigCheck, FatalOnlyWhenTheStartWouldFail) {
  EXPECT_FALSE(relay::HasFatal(relay::CheckConfig(TIniFile::FromText("[Foo]\nBar=1\n"))));
  EXPECT_TRUE(relay::HasFatal(
      relay::CheckConfig(TIniFile::FromText("[General]\nServerCount=3\n[Server1]\nIP=a\n"))));
  const TIniFile directory("/");
  EXPECT_EQ(directory.ReadError(), "cannot read /: Is a directory");
  EXPECT_TRUE(relay::HasFatal(relay::CheckConfig(directory)));
  EXPECT_EQ(TIniFile("/nonexistent/ZorvikSrv.ini").ReadError(), "");
}

TEST(ConfigCheck, SettingsFollowTheStartsRules) {
  const relay::TSettings s = relay::ReadSettings(TIniFile::FromText(
      "[Connection]\nClientPort=0x1A0B\nServerPort=zz\n[General]\nServerCount=2\nLogLevel=INFO\n"
      "[Server2]\nIP=h\nPort=9\nPassword=p\n"));
  EXPECT_EQ(s.ClientPort, 6667);
  EXPECT_EQ(s.ServerPort, 6667);
  EXPECT_EQ(s.LogLevel, platform::TLogLevel::Info);
  ASSERT_EQ(s.Peers.size(), 2u);
  EXPECT_EQ(s.Peers[0].Section, "Server1");
  EXPECT_EQ(s.Peers[0].IP, "");
  EXPECT_EQ(s.Peers[0].Port, 6667);
  EXPECT_EQ(s.Peers[1].IP, "h");
  EXPECT_EQ(s.Peers[1].Port, 9);
  EXPECT_EQ(s.Peers[1].Password, "p");
}

} // namespace
