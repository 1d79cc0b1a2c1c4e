// Do the two Debian packages hold what they should, with the right modes,
// conffiles and dependencies, do the extracted programs run, and does lintian
// find no error and only the warnings the README explains?
#include "tests/package/PackageFiles.h"

#include <gmock/gmock.h>

#include <map>
#include <regex>
#include <set>

namespace packagetest {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path Debs = ZORVIK_DEB_DIR;
const std::string Version = ZORVIK_VERSION;

fs::path Deb(const std::string& package) { return Debs / (package + "_" + Version + "_amd64.deb"); }

struct TEntry {
  std::string Mode; // as tar lists it, e.g. -rw-r--r--
  std::string Owner;
  std::string Link; // the target of a symbolic link
};

// What dpkg-deb -c lists, by path without the leading ".", directories left
// out.
std::map<std::string, TEntry> Contents(const std::string& package) {
  std::map<std::string, TEntry> entries;
  static const std::regex line(R"(^(\S+) (\S+) +\d+ \S+ \S+ \.(/\S*)(?: -> (\S+))?$)");
  for (const std::string& text : Lines(Output({"dpkg-deb", "-c", Deb(package).string()}))) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(text, m, line)) << text;
    if (m.empty() || m[1].str().front() == 'd') continue;
    entries[m[3]] = {m[1], m[2], m[4]};
  }
  return entries;
}

std::set<std::string> Paths(const std::map<std::string, TEntry>& entries) {
  std::set<std::string> paths;
  for (const auto& [path, entry] : entries) paths.insert(path);
  return paths;
}

std::string Field(const std::string& package, const std::string& field) {
  std::string value = Output({"dpkg-deb", "-f", Deb(package).string(), field});
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

TEST(DebianPackage, ZorvikHoldsTheConsoleServiceClientIniAndUnit) {
  const auto entries = Contents("zorvik");
  EXPECT_EQ(Paths(entries), (std::set<std::string>{
                                "/etc/zorvik/ZorvikSrv.ini",
                                "/lib/systemd/system/ZorvikService.service",
                                "/usr/bin/ZorvikConsole",
                                "/usr/bin/zorvik-client",
                                "/usr/lib/zorvik/ZorvikConsole",
                                "/usr/lib/zorvik/ZorvikService",
                                "/usr/lib/zorvik/ZorvikSrv.ini",
                                "/usr/lib/zorvik/zorvik-client",
                                "/usr/share/doc/zorvik/changelog.gz",
                                "/usr/share/doc/zorvik/copyright",
                                "/usr/share/man/man1/zorvik-client.1.gz",
                                "/usr/share/man/man5/ZorvikSrv.ini.5.gz",
                                "/usr/share/man/man8/ZorvikConsole.8.gz",
                                "/usr/share/man/man8/ZorvikService.8.gz",
                            }));
  // Owned by root in the package; the group zorvik is set when the package
  // has made it.
  EXPECT_EQ(entries.at("/etc/zorvik/ZorvikSrv.ini").Mode, "-rw-r-----");
  EXPECT_EQ(entries.at("/etc/zorvik/ZorvikSrv.ini").Owner, "root/root");
  EXPECT_EQ(entries.at("/usr/lib/zorvik/ZorvikService").Mode, "-rwxr-xr-x");
  EXPECT_EQ(entries.at("/usr/lib/zorvik/ZorvikSrv.ini").Link, "/etc/zorvik/ZorvikSrv.ini");
  EXPECT_EQ(entries.at("/usr/bin/zorvik-client").Link, "../lib/zorvik/zorvik-client");
  EXPECT_EQ(entries.at("/usr/bin/ZorvikConsole").Link, "../lib/zorvik/ZorvikConsole");
}

TEST(DebianPackage, ZorvikTrayHoldsTheTrayProgramAndItsMenuEntry) {
  const auto entries = Contents("zorvik-tray");
  EXPECT_EQ(Paths(entries), (std::set<std::string>{
                                "/usr/lib/zorvik/ZorvikSrv",
                                "/usr/share/applications/zorvik-tray.desktop",
                                "/usr/share/doc/zorvik-tray/changelog.gz",
                                "/usr/share/doc/zorvik-tray/copyright",
                                "/usr/share/man/man1/ZorvikSrv.1.gz",
                                "/usr/share/pixmaps/ZorvikSrv.xpm",
                            }));
}

TEST(DebianPackage, TheIniIsTheOnlyConffile) {
  EXPECT_EQ(Output({"dpkg-deb", "-I", Deb("zorvik").string(), "conffiles"}),
            "/etc/zorvik/ZorvikSrv.ini\n");
  const TCommandResult none =
      RunCommand({"dpkg-deb", "-I", Deb("zorvik-tray").string(), "conffiles"});
  EXPECT_FALSE(none.Exit.Clean()) << "zorvik-tray has conffiles: " << none.Stdout;
}

TEST(DebianPackage, ControlFieldsAndDependencies) {
  EXPECT_EQ(Field("zorvik", "Package"), "zorvik");
  EXPECT_EQ(Field("zorvik", "Version"), Version);
  EXPECT_EQ(Field("zorvik-tray", "Package"), "zorvik-tray");
  EXPECT_EQ(Field("zorvik-tray", "Version"), Version);
  // adduser for the system user; the libraries found by dpkg-shlibdeps.
  EXPECT_THAT(Field("zorvik", "Depends"),
              AllOf(StartsWith("adduser, "), HasSubstr("libuv1 "), HasSubstr("libsystemd0 "),
                    HasSubstr("libstdc++6 ")));
  EXPECT_THAT(Field("zorvik", "Depends"), ::testing::Not(HasSubstr("qt6")));
  EXPECT_THAT(Field("zorvik-tray", "Depends"),
              AllOf(StartsWith("zorvik (= " + Version + "), "), HasSubstr("libqt6widgets6 ")));
}

TEST(DebianPackage, MaintainerScriptsAreValidShellAndMakeTheUser) {
  testsupport::TTempDir control("zorvik-control-");
  Output({"dpkg-deb", "-e", Deb("zorvik").string(), control.Path().string()});
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    const fs::path path = control.Path() / script;
    ASSERT_TRUE(fs::exists(path)) << script;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_THAT(ReadFile(path), StartsWith("#!/bin/sh\n"));
    Output({"sh", "-n", path.string()});
  }
  EXPECT_THAT(ReadFile(control.Path() / "postinst"),
              AllOf(HasSubstr("adduser --system --group"),
                    HasSubstr("dpkg-statoverride --update --add root zorvik 0640 "
                              "/etc/zorvik/ZorvikSrv.ini")));
}

TEST(DebianPackage, TheExtractedProgramsRunFromTheirLinks) {
  testsupport::TTempDir root("zorvik-extracted-");
  Output({"dpkg-deb", "-x", Deb("zorvik").string(), root.Path().string()});
  EXPECT_EQ(Output({(root.Path() / "usr/bin/ZorvikConsole").string(), "--version"}),
            "ZorvikConsole " + Version + "\n");
  EXPECT_EQ(Output({(root.Path() / "usr/bin/zorvik-client").string(), "--version"}),
            "zorvik-client " + Version + "\n");
  EXPECT_EQ(ReadFile(root.Path() / "lib/systemd/system/ZorvikService.service"),
            ReadFile(ZORVIK_PACKAGED_UNIT));
}

// The README's table of lintian warnings: lines "| `tag` | why |" below the
// heading that names lintian.
std::set<std::string> WarningsTheReadmeExplains() {
  std::set<std::string> tags;
  bool inSection = false;
  static const std::regex row(R"(^\| `([a-z0-9-]+)` \|.*)");
  for (const std::string& line : Lines(ReadFile(ZORVIK_README))) {
    if (line.starts_with("#")) inSection = line.find("lintian") != std::string::npos;
    std::smatch m;
    if (inSection && std::regex_match(line, m, row)) tags.insert(m[1]);
  }
  return tags;
}

TEST(DebianPackage, LintianFindsNoErrorAndOnlyTheWarningsTheReadmeExplains) {
  const TCommandResult lintian = RunCommand(
      {"lintian", "--tag-display-limit", "0", Deb("zorvik").string(), Deb("zorvik-tray").string()},
      240s);
  ASSERT_FALSE(lintian.TimedOut);
  std::set<std::string> warnings;
  static const std::regex tag(R"(^([EW]): (\S+): (\S+).*)");
  for (const std::string& line : Lines(lintian.Stdout)) {
    std::smatch m;
    if (!std::regex_match(line, m, tag)) continue;
    EXPECT_NE(m[1], "E") << line;
    if (m[1] == "W") warnings.insert(m[3]);
  }
  EXPECT_EQ(warnings, WarningsTheReadmeExplains()) << lintian.Stdout;
}

} // namespace
} // namespace packagetest
