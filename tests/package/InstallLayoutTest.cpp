// Does cmake --install lay out the programs, links, sample configuration, unit
// and man pages where they belong, and do the programs find their ini through
// the links as installed?
#include "tests/package/PackageFiles.h"
#include "tests/support/TNode.h"

#include "platform/IniFile.h"

#include <gmock/gmock.h>

#include <fstream>

namespace packagetest {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path Stage = ZORVIK_STAGE_DIR;

TEST(PackageLayout, TheProgramsLieInUsrLibZorvik) {
  for (const char* program : {"ZorvikConsole", "ZorvikService", "ZorvikSrv", "zorvik-client"}) {
    const fs::path path = Stage / "usr/lib/zorvik" / program;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
    EXPECT_NE(fs::status(path).permissions() & fs::perms::others_exec, fs::perms::none) << path;
  }
}

struct TLink {
  const char* Path;
  const char* Target;
};

TEST(PackageLayout, LinksPointWhereTheyShould) {
  const TLink links[] = {
      {"usr/bin/ZorvikConsole", "../lib/zorvik/ZorvikConsole"},
      {"usr/bin/zorvik-client", "../lib/zorvik/zorvik-client"},
      // Absolute: /etc and /usr may lie on different file systems.
      {"usr/lib/zorvik/ZorvikSrv.ini", "/etc/zorvik/ZorvikSrv.ini"},
  };
  for (const TLink& link : links) {
    const fs::path path = Stage / link.Path;
    ASSERT_TRUE(fs::is_symlink(path)) << path;
    EXPECT_EQ(fs::read_symlink(path), link.Target) << path;
    const fs::path target = fs::path(link.Target).is_absolute()
                                ? Stage / fs::path(link.Target).relative_path()
                                : path.parent_path() / link.Target;
    EXPECT_TRUE(fs::is_regular_file(target)) << target;
  }
}

TEST(PackageLayout, TheSampleIniIsReadableByRootAndItsGroupOnly) {
  const fs::path ini = Stage / "etc/zorvik/ZorvikSrv.ini";
  ASSERT_TRUE(fs::is_regular_file(ini));
  EXPECT_EQ(fs::status(ini).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

struct TKey {
  const char* Section;
  const char* Key;
  const char* Default;
};

// Every key, with a comment above it, and with its default as its value, so
// that the sample reads exactly like no file at all.
TEST(PackageLayout, TheSampleIniShowsEveryKeyWithItsDefault) {
  const std::string text = ReadFile(Stage / "etc/zorvik/ZorvikSrv.ini");
  const TKey keys[] = {
      {"Connection", "ClientPort", "6666"},
      {"Connection", "ServerPort", "6667"},
      {"Connection", "ServerPassword", ""},
      {"General", "ServerCount", "0"},
      {"Server1", "IP", ""},
      {"Server1", "Port", "6667"},
      {"Server1", "Password", ""},
  };
  const std::vector<std::string> lines = Lines(text);
  const platform::TIniFile ini = platform::TIniFile::FromText(text);
  for (const TKey& key : keys) {
    SCOPED_TRACE(key.Key);
    const std::string line = std::string(key.Key) + "=" + key.Default;
    const auto at = std::find(lines.begin(), lines.end(), line);
    ASSERT_NE(at, lines.end());
    EXPECT_THAT(*(at - 1), StartsWith(";")) << "no comment above it";
    EXPECT_EQ(ini.ReadString(key.Section, key.Key, "missing"), key.Default);
  }
  std::size_t settings = 0;
  for (const std::string& line : lines) {
    if (!line.empty() && line.front() != ';' && line.front() != '[') ++settings;
  }
  EXPECT_EQ(settings, std::size(keys)) << "a key the table does not know";
}

// The console reads the ini beside its executable: through a link to the
// executable (as /usr/bin has it) and with the ini itself a link (as
// /usr/lib/zorvik has it).
TEST(PackageLayout, TheConsoleFollowsBothLinksToItsIni) {
  testsupport::TTempDir elsewhere("zorvik-etc-");
  testsupport::TNodeConfig config = testsupport::TNodeConfig::WithFreePorts();
  const fs::path ini = elsewhere.Path() / "ZorvikSrv.ini";
  std::ofstream(ini) << config.IniText();
  testsupport::TNodeOptions options;
  options.Program = (Stage / "usr/lib/zorvik/ZorvikConsole").string();
  // A name and hosts file of its own, then the links.
  testsupport::TTempDir hosts("zorvik-hosts-");
  options.Wrapper = testsupport::OwnComputerWrapper(
      testsupport::DefaultComputerName, testsupport::DefaultComputerAddress, hosts.Path());
  options.Wrapper.insert(options.Wrapper.end(), {"sh", "-c",
                                                 R"(set -e
dir=$(dirname "$0")
ln -s "$ZORVIK_TEST_INI" "$dir/ZorvikSrv.ini"
mkdir "$dir/bin"
ln -s "$0" "$dir/bin/ZorvikConsole"
exec "$dir/bin/ZorvikConsole")"});
  options.Environment = {"ZORVIK_TEST_INI=" + ini.string()};
  options.ReadyPort = config.ClientPort;
  testsupport::TNode node(options);
  ASSERT_TRUE(node.Ready()) << "not listening on the ini's port: " << node.Stderr();
  const std::optional<testsupport::TExit> exit = node.Stop();
  ASSERT_TRUE(exit.has_value());
  EXPECT_TRUE(exit->Clean()) << node.Stderr();
}

TEST(PackageLayout, TheUnitIsThePackagedOne) {
  const fs::path unit = Stage / "lib/systemd/system/ZorvikService.service";
  ASSERT_TRUE(fs::is_regular_file(unit));
  EXPECT_EQ(ReadFile(unit), ReadFile(ZORVIK_PACKAGED_UNIT));
  EXPECT_THAT(ReadFile(unit), HasSubstr("\nExecStart=\"/usr/lib/zorvik/ZorvikService\"\n"));
}

struct TManPage {
  const char* Path;
  const char* Title; // as man writes it in the header line
};

TEST(PackageLayout, ManPagesRenderWithoutWarnings) {
  const TManPage pages[] = {
      {"usr/share/man/man8/ZorvikConsole.8.gz", "ZorvikConsole(8)"},
      {"usr/share/man/man8/ZorvikService.8.gz", "ZorvikService(8)"},
      {"usr/share/man/man1/ZorvikSrv.1.gz", "ZorvikSrv(1)"},
      {"usr/share/man/man5/ZorvikSrv.ini.5.gz", "ZorvikSrv.ini(5)"},
      {"usr/share/man/man1/zorvik-client.1.gz", "zorvik-client(1)"},
  };
  for (const TManPage& page : pages) {
    SCOPED_TRACE(page.Path);
    const TCommandResult man =
        RunCommand({"man", "--warnings", "-l", (Stage / page.Path).string()});
    EXPECT_TRUE(man.Exit.Clean()) << man.Exit.Describe();
    EXPECT_EQ(man.Stderr, "");
    EXPECT_THAT(man.Stdout, StartsWith(page.Title));
    for (const char* heading : {"\nNAME\n", "\nDESCRIPTION\n", "\nSEE ALSO\n"}) {
      EXPECT_THAT(man.Stdout, HasSubstr(heading));
    }
  }
}

} // namespace
} // namespace packagetest
