// Do INSTALL, UNINSTALL and SILENT write, enable and remove the unit as they
// should, report as they should, and does systemd accept the unit?
//
// Every run happens in a private mount namespace in which a temporary
// directory stands for /etc/systemd/system (and /run/systemd is emptied, so
// the program finds no running systemd to reload): the machine's own systemd
// configuration is never touched. A passwd file of the test's own stands for
// /etc/passwd, so whether the user "zorvik" exists is the test's choice.
#include "tests/service/ServiceFixture.h"
#include "tests/support/Process.h"
#include "tests/support/System.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

namespace servicetest {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path RealUnitDirectory = "/etc/systemd/system";
const std::string UnitName = "ZorvikService.service";

// If a mount fails, the program is never run: set -e ends the shell first.
const std::string NamespaceScript = R"(set -e
unset NOTIFY_SOCKET
mount --bind "$ZORVIK_TEST_UNIT_DIR" /etc/systemd/system
mount --bind "$ZORVIK_TEST_PASSWD" /etc/passwd
if [ -e /run/systemd/system ]; then mount -t tmpfs -o size=64k tmpfs /run/systemd; fi
exec "$0" "$@"
)";

struct TRun {
  std::unique_ptr<TNode> Node; // keeps the program copy while the unit is looked at
  TExit Exit;
  std::string Stdout;
  std::string Stderr;
};

bool Exists(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

const std::string ZorvikUserLine = "zorvik:x:990:990::/nonexistent:/usr/sbin/nologin";

// The machine's users without any "zorvik", and with one when asked.
std::string PasswdText(bool withZorvik) {
  std::istringstream in(ReadFile("/etc/passwd"));
  std::string text;
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("zorvik:")) text += line + "\n";
  }
  if (withZorvik) text += ZorvikUserLine + "\n";
  return text;
}

// The unit's lines by section, comments and blank lines left out.
std::map<std::string, std::vector<std::string>> Sections(const std::string& text) {
  std::map<std::string, std::vector<std::string>> sections;
  std::string section;
  for (const std::string& line : StderrLines(text)) {
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      section = line;
    } else {
      sections[section].push_back(line);
    }
  }
  return sections;
}

class ServiceInstall : public ::testing::Test {
protected:
  void SetUp() override {
    HostHadUnit = Exists(RealUnitDirectory / UnitName);
    HostHadLink = Exists(RealUnitDirectory / "multi-user.target.wants" / UnitName);
  }
  void TearDown() override {
    EXPECT_EQ(Exists(RealUnitDirectory / UnitName), HostHadUnit);
    EXPECT_EQ(Exists(RealUnitDirectory / "multi-user.target.wants" / UnitName), HostHadLink);
  }

  TRun Run(const std::vector<std::string>& arguments, const std::string& program = ServicePath()) {
    TNodeOptions options;
    options.Program = program;
    options.Wrapper = {"unshare", "--mount", "--propagation", "private",
                       "sh",      "-c",      NamespaceScript};
    options.Arguments = arguments;
    const fs::path passwd = Users.Path() / "passwd";
    std::ofstream(passwd, std::ios::binary) << PasswdText(WithZorvikUser);
    options.Environment = {"ZORVIK_TEST_UNIT_DIR=" + Units.Path().string(),
                           "ZORVIK_TEST_PASSWD=" + passwd.string()};
    TRun run;
    run.Node = std::make_unique<TNode>(options);
    const std::optional<TExit> exit = run.Node->WaitExit(ExitTimeout);
    if (!exit) ADD_FAILURE() << "still running: " << run.Node->Kill().Describe();
    run.Exit = exit.value_or(TExit{});
    run.Stdout = run.Node->Stdout();
    run.Stderr = run.Node->Stderr();
    return run;
  }

  fs::path Unit() const { return Units.Path() / UnitName; }
  fs::path Link() const { return Units.Path() / "multi-user.target.wants" / UnitName; }

  TTempDir Units{"zorvik-units-"};
  TTempDir Users{"zorvik-users-"};
  bool WithZorvikUser = false;

private:
  bool HostHadUnit = false;
  bool HostHadLink = false;
};

void ExpectSuccess(const TRun& run) {
  EXPECT_TRUE(run.Exit.Clean()) << run.Exit.Describe() << "\n" << run.Stderr;
  EXPECT_EQ(run.Stderr, "");
}

void ExpectFailure(const TRun& run, const std::string& what) {
  EXPECT_EQ(run.Exit.Signal, 0) << run.Exit.Describe();
  EXPECT_NE(run.Exit.Code, 0);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_THAT(StderrLines(run.Stderr), ElementsAre(StartsWith("Service ZorvikService " + what)))
      << run.Stderr;
}

TEST_F(ServiceInstall, InstallWritesTheUnitEnablesItAndSaysSo) {
  const TRun run = Run({"-INSTALL"});
  ExpectSuccess(run);
  // The service reads the ini beside the copy that was installed, and there is none.
  EXPECT_THAT(StderrLines(run.Stdout),
              ElementsAre(AllOf(HasSubstr("installed"), HasSubstr("systemctl start ZorvikService")),
                          "It reads its configuration from " +
                              (run.Node->Dir() / "ZorvikSrv.ini").string() +
                              " (not there yet: the defaults apply)"));

  auto sections = Sections(ReadFile(Unit()));
  EXPECT_THAT(sections["[Unit]"],
              ElementsAre("Description=Zorvik Server", "Documentation=man:ZorvikService(8)",
                          "After=network-online.target", "Wants=network-online.target"));
  // No user "zorvik" here: it runs as root.
  EXPECT_THAT(sections["[Service]"],
              ElementsAre("Type=notify", "ExecStart=\"" + run.Node->Program().string() + "\"",
                          "Restart=on-failure", "ExecReload=/bin/kill -HUP $MAINPID",
                          "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=read-only",
                          "PrivateDevices=yes"));
  EXPECT_THAT(sections["[Install]"], ElementsAre("WantedBy=multi-user.target"));
  EXPECT_EQ(fs::status(Unit()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::others_read);
  ASSERT_TRUE(fs::is_symlink(Link()));
  EXPECT_EQ(fs::read_symlink(Link()), RealUnitDirectory / UnitName);
}

TEST_F(ServiceInstall, WhereTheUserZorvikExistsTheUnitRunsAsIt) {
  WithZorvikUser = true;
  const TRun run = Run({"-INSTALL", "-SILENT"});
  ExpectSuccess(run);
  auto sections = Sections(ReadFile(Unit()));
  EXPECT_THAT(sections["[Service]"], Contains("User=zorvik"));
  const TCommandResult verify =
      RunCommand({"systemd-analyze", "verify", "--man=no", Unit().string()});
  EXPECT_TRUE(verify.Exit.Clean()) << verify.Exit.Describe() << "\n" << verify.Stderr;
}

// The package's unit is written at build time by the same code; the two may
// differ only in the executable's path and the comment.
TEST_F(ServiceInstall, TheUnitIsThePackagedUnitButForItsPath) {
  WithZorvikUser = true;
  const TRun run = Run({"-INSTALL", "-SILENT"});
  ExpectSuccess(run);
  auto installed = Sections(ReadFile(Unit()));
  auto packaged = Sections(ReadFile(ZORVIK_PACKAGED_UNIT));
  ASSERT_FALSE(packaged["[Service]"].empty()) << ZORVIK_PACKAGED_UNIT;
  EXPECT_THAT(packaged["[Service]"], Contains("ExecStart=\"/usr/lib/zorvik/ZorvikService\""));
  for (auto* unit : {&installed, &packaged}) {
    std::erase_if((*unit)["[Service]"],
                  [](const std::string& line) { return line.starts_with("ExecStart="); });
  }
  EXPECT_EQ(installed, packaged);
}

// Documentation= names a man page that only the package installs, so
// systemd-analyze is told not to look for it.
TEST_F(ServiceInstall, SystemdAcceptsTheUnit) {
  const TRun run = Run({"-INSTALL"});
  ExpectSuccess(run);
  // It also checks that ExecStart names an executable file.
  const TCommandResult verify =
      RunCommand({"systemd-analyze", "verify", "--man=no", Unit().string()});
  EXPECT_TRUE(verify.Exit.Clean()) << verify.Exit.Describe() << "\n" << verify.Stderr;
  EXPECT_EQ(verify.Stderr, "");
}

TEST_F(ServiceInstall, PathWithSpaceAndPercentIsQuotedSoThatSystemdFindsIt) {
  TTempDir source("zorvik-odd-");
  const fs::path odd = source.Path() / "Zorvik Server 100%";
  fs::copy_file(ServicePath(), odd);
  const TRun run = Run({"-INSTALL", "-SILENT"}, odd.string());
  ExpectSuccess(run);
  const std::string program = run.Node->Program().string();
  EXPECT_THAT(Sections(ReadFile(Unit()))["[Service]"],
              Contains("ExecStart=\"" + program.substr(0, program.size() - 1) + "%%\""));
  const TCommandResult verify =
      RunCommand({"systemd-analyze", "verify", "--man=no", Unit().string()});
  EXPECT_TRUE(verify.Exit.Clean()) << verify.Exit.Describe() << "\n" << verify.Stderr;
  EXPECT_EQ(verify.Stderr, "");
}

TEST_F(ServiceInstall, PathSystemdCannotStartIsRefused) {
  TTempDir source("zorvik-odd-");
  const fs::path odd = source.Path() / "Zorvik\"Server";
  fs::copy_file(ServicePath(), odd);
  const TRun run = Run({"-INSTALL", "-SILENT"}, odd.string());
  ExpectFailure(run, "failed to install");
  EXPECT_THAT(run.Stderr, HasSubstr("quote"));
  EXPECT_FALSE(Exists(Unit()));
  EXPECT_FALSE(Exists(Link()));
}

TEST_F(ServiceInstall, SilentInstallSaysNothing) {
  const TRun run = Run({"-INSTALL", "-SILENT"});
  ExpectSuccess(run);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_TRUE(Exists(Unit()));
  EXPECT_TRUE(fs::is_symlink(Link()));
}

TEST_F(ServiceInstall, UninstallRemovesUnitAndLinkAndSaysSo) {
  ExpectSuccess(Run({"-INSTALL", "-SILENT"}));
  const TRun run = Run({"-UNINSTALL"});
  ExpectSuccess(run);
  EXPECT_THAT(StderrLines(run.Stdout), ElementsAre(HasSubstr("uninstalled")));
  EXPECT_FALSE(Exists(Unit()));
  EXPECT_FALSE(Exists(Link()));
}

TEST_F(ServiceInstall, SilentUninstallSaysNothing) {
  ExpectSuccess(Run({"-INSTALL", "-SILENT"}));
  const TRun run = Run({"-UNINSTALL", "-SILENT"});
  ExpectSuccess(run);
  EXPECT_EQ(run.Stdout, "");
  EXPECT_FALSE(Exists(Unit()));
}

TEST_F(ServiceInstall, SwitchesTakeEitherPrefixInAnyCase) {
  for (const char* install : {"/install", "-Install", "/iNsTaLl"}) {
    SCOPED_TRACE(install);
    ExpectSuccess(Run({install, "/silent"}));
    EXPECT_TRUE(Exists(Unit()));
    ExpectSuccess(Run({"/UnInstall", "-Silent"}));
    EXPECT_FALSE(Exists(Unit()));
  }
}

TEST_F(ServiceInstall, InstallIsLookedForFirst) {
  const TRun run = Run({"-UNINSTALL", "-INSTALL"});
  ExpectSuccess(run);
  EXPECT_THAT(run.Stdout, HasSubstr("installed"));
  EXPECT_TRUE(Exists(Unit()));
}

TEST_F(ServiceInstall, FailuresGoToStderrEvenWhenSilent) {
  ExpectSuccess(Run({"-INSTALL", "-SILENT"}));
  const std::string unit = ReadFile(Unit());
  const TRun again = Run({"-INSTALL", "-SILENT"});
  ExpectFailure(again, "failed to install");
  EXPECT_THAT(again.Stderr, HasSubstr("installed already"));
  EXPECT_EQ(ReadFile(Unit()), unit);

  ExpectSuccess(Run({"-UNINSTALL", "-SILENT"}));
  const TRun missing = Run({"-UNINSTALL", "-SILENT"});
  ExpectFailure(missing, "failed to uninstall");
  EXPECT_THAT(missing.Stderr, HasSubstr("not installed"));
}

TEST_F(ServiceInstall, OtherArgumentsAreNoSwitches) {
  for (const char* argument : {"INSTALL", "--install", "-INSTALLED"}) {
    SCOPED_TRACE(argument);
    const TRun run = Run({argument});
    // It went on to run as the service and found no systemd waiting.
    EXPECT_NE(run.Exit.Code, 0);
    EXPECT_THAT(run.Stderr, StartsWith("<3>"));
    EXPECT_TRUE(fs::is_empty(Units.Path()));
  }
}

} // namespace
} // namespace servicetest
