// Does the settings reader find values regardless of case, fall back to
// defaults, cut long texts and read numbers like frame lengths?
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::TIniFile;

TEST(IniFile, NamesMatchWithoutRegardToCase) {
  const auto ini =
      TIniFile::FromText("[connection]\r\nCLIENTPORT=7000\r\nServerPassword = s3cret \n");
  EXPECT_EQ(ini.ReadInteger("Connection", "ClientPort", 6666), 7000);
  EXPECT_EQ(ini.ReadString("CONNECTION", "serverpassword", ""), "s3cret");
}

TEST(IniFile, MissingSectionKeyOrFileGivesTheDefault) {
  const auto ini = TIniFile::FromText("[General]\nServerCount=2\n[Server1]\nIP=10.0.0.7\n");
  EXPECT_EQ(ini.ReadInteger("Connection", "ClientPort", 6666), 6666);
  EXPECT_EQ(ini.ReadInteger("Server1", "Port", 6667), 6667);
  EXPECT_EQ(ini.ReadString("Server1", "Password", "none"), "none");
  EXPECT_EQ(ini.ReadString("Server2", "IP", ""), "");
  // A key of another section is not found.
  EXPECT_EQ(ini.ReadString("General", "IP", "x"), "x");

  const TIniFile missing("/nonexistent/dir/ZorvikSrv.ini");
  EXPECT_EQ(missing.ReadInteger("General", "ServerCount", 0), 0);
}

TEST(IniFile, IntegersFollowTheFrameLengthRules) {
  const auto ini = TIniFile::FromText("[C]\nHex=0x1A0A\nDollar=$1A0B\nSigned=+12\nSpaces=  "
                                      "13\nBad=12abc\nEmpty=\nHuge=99999999999\n");
  EXPECT_EQ(ini.ReadInteger("C", "Hex", 0), 6666);
  EXPECT_EQ(ini.ReadInteger("C", "Dollar", 0), 6667);
  EXPECT_EQ(ini.ReadInteger("C", "Signed", 0), 12);
  EXPECT_EQ(ini.ReadInteger("C", "Spaces", 0), 13);
  EXPECT_EQ(ini.ReadInteger("C", "Bad", 5), 5);
  EXPECT_EQ(ini.ReadInteger("C", "Empty", 5), 5);
  EXPECT_EQ(ini.ReadInteger("C", "Huge", 5), 5);
}

TEST(IniFile, TextValuesKeepAtMost2047Bytes) {
  const std::string longValue(3000, 'p');
  const auto ini = TIniFile::FromText("[Connection]\nServerPassword=" + longValue +
                                      "\nShort=" + std::string(2047, 'q') + "\n");
  EXPECT_EQ(ini.ReadString("Connection", "ServerPassword", ""), std::string(2047, 'p'));
  EXPECT_EQ(ini.ReadString("Connection", "Short", ""), std::string(2047, 'q'));
}

TEST(IniFile, CommentsAndLinesWithoutEqualsAreIgnored) {
  const auto ini = TIniFile::FromText("; comment\n[General]\nnoise\nServerCount=1\n");
  EXPECT_EQ(ini.ReadInteger("General", "ServerCount", 0), 1);
}

} // namespace
