#include "tests/service/ServiceFixture.h"

#include <csignal>
#include <optional>
#include <sstream>

#ifndef ZORVIK_SERVICE_PATH
#error "ZORVIK_SERVICE_PATH must name the service program"
#endif

namespace servicetest {

std::string ServicePath() { return ZORVIK_SERVICE_PATH; }

std::vector<std::string> StderrLines(const std::string& stderrText) {
  std::vector<std::string> lines;
  std::istringstream in(stderrText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs in the node's directory, before the program. Names are looked up in a
// hosts file that maps localhost and the computer's name, and nowhere else.
const std::string NamespaceScript = R"(set -e
hostname zorvik-service
printf '127.0.0.1 localhost\n198.51.100.251 zorvik-service\n' >hosts
printf 'hosts: files\n' >nsswitch.conf
mount --bind "$PWD/hosts" /etc/hosts
mount --bind "$PWD/nsswitch.conf" /etc/nsswitch.conf
)";

TNodeOptions ServiceOptions(const TNodeConfig& config, const TNotifySocket* notify) {
  std::string script = NamespaceScript;
  // Not even one this test process inherited.
  if (notify == nullptr) script += "unset NOTIFY_SOCKET\n";
  // The program's path follows as $0, its arguments as $@.
  script += "exec \"$0\" \"$@\"\n";
  TNodeOptions options;
  options.Program = ServicePath();
  options.Wrapper = {"unshare", "--uts", "--mount", "--propagation", "private"};
  options.Wrapper.insert(options.Wrapper.end(), {"sh", "-c", script});
  if (notify != nullptr) options.Environment.push_back(notify->EnvironmentEntry());
  options.Ini = config.IniText();
  return options;
}

void ServiceTest::SetUp() {
  Config = ServiceConfig();
  Node = std::make_unique<TNode>(ServiceOptions(Config, &Notify));
  ASSERT_TRUE(Notify.WaitFor("READY=1")) << "no READY=1; reports:\n"
                                         << Notify.Log() << "stderr:\n"
                                         << Node->Stderr();
}

void ServiceTest::TearDown() {
  if (Node) ExpectCleanStop();
}

TClient ServiceTest::Register(std::string_view name) {
  TClient client(ClientPort());
  Sync(client, name);
  return client;
}

void ServiceTest::Sync(TClient& client, std::string_view name) {
  ASSERT_EQ(RegisterAndWait(client, name, "sync-" + std::to_string(++SyncCount)), "");
}

void ServiceTest::ExpectCleanStop(bool quiet) {
  Node->Signal(SIGTERM);
  EXPECT_TRUE(Notify.WaitFor("STOPPING=1")) << Notify.Log();
  const std::optional<TExit> exit = Node->WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "still running after SIGTERM";
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Node->Stderr();
  if (quiet) {
    EXPECT_EQ(Node->Stderr(), "");
  } else {
    EXPECT_EQ(SanitizerReport(Node->Stderr()), "");
  }
  Node.reset();
}

} // namespace servicetest
