// Does zorvik-client reach a name on another node of a linked network, and
// does a watch there see what is sent to everybody?
#include "tests/client/ClientProcess.h"
#include "tests/support/TNetwork.h"

#include <gmock/gmock.h>

namespace clienttest {
namespace {

std::vector<std::string> On(TNamedNode& node, const std::string& name,
                            std::vector<std::string> rest) {
  std::vector<std::string> words = {
      "-H", "127.0.0.1", "-p", std::to_string(node.Config().ClientPort), "-n", name};
  words.insert(words.end(), rest.begin(), rest.end());
  return words;
}

TEST(ClientAcrossLinkedNodes, SendOnOneNodeReachesAWatchOnTheOther) {
  ASSERT_EQ(NamedNodeProblem(), "");
  TNetwork net(Chain({"NODEA", "NODEB"}));
  ASSERT_TRUE(net.WaitLinked()) << net.LastError();

  TClientProcess bob(On(net.Node(1), "bob", {"watch", "-c", "3", "-w", "20"}));
  TClientProcess carol(On(net.Node(0), "carol", {"watch", "-c", "1", "-w", "20"}));
  ASSERT_TRUE(bob.WaitWatching()) << bob.Stderr();
  ASSERT_TRUE(carol.WaitWatching()) << carol.Stderr();

  const TClientRun one = RunClient(On(net.Node(0), "alice", {"send", "bob", "across"}));
  EXPECT_TRUE(one.Exit.Clean()) << one.Stderr;
  const TClientRun lines =
      RunClient(On(net.Node(0), "alice", {"send", "bob", "-"}), "line\\1\nline 2\n");
  EXPECT_TRUE(lines.Exit.Clean()) << lines.Stderr;
  const TClientRun all = RunClient(On(net.Node(1), "dave", {"send", "*", "everybody"}));
  EXPECT_TRUE(all.Exit.Clean()) << all.Stderr;

  EXPECT_TRUE(carol.Wait().Clean()) << carol.Stderr();
  EXPECT_EQ(carol.Stdout(), "everybody\n");
  EXPECT_TRUE(bob.Wait().Clean()) << bob.Stderr();
  // In the order sent: one link, one connection per sender in turn.
  EXPECT_EQ(bob.Stdout(), "across\nline\\\\1\nline 2\n");
  // The broadcast was the fourth for bob, who had stopped after three.
  for (std::size_t i = 0; i < net.Size(); ++i) {
    const std::optional<TExit> exit = net.Node(i).Stop();
    ASSERT_TRUE(exit.has_value());
    EXPECT_TRUE(exit->Clean()) << net.Node(i).Stderr();
  }
}

} // namespace
} // namespace clienttest
