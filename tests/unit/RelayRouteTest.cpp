// Which links does a server frame go to, and in which order, for each place
// it can come from; and how is a server frame cut into its fields?
#include "FakeNode.h"
#include "relaycore/CConnectedServer.h"
#include "relaycore/CConnectedToServer.h"
#include "relaycore/Common.h"
#include "relaycore/ServerRelay.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace testsupport;
using platform::fake::World;
using relay::TLinkSide;

const char* TwoPeers = "[General]\nServerCount=2\n"
                       "[Server1]\nIP=10.0.0.1\n"
                       "[Server2]\nIP=10.0.0.2\n";

struct TRouteCase {
  const char* What;
  TLinkSide From;
  const char* ArrivedOn; // none for a frame made here
  std::vector<std::string> Targets;
};

TEST(RelayRoute, EachArrivalGoesToTheOtherLinksOfItsOwnHubFirst) {
  TFakeNode node(TwoPeers);
  node.Start();
  std::map<std::string, platform::TConnection*> links;
  for (int i = 0; i < 2; ++i) {
    World().Dialers.at(static_cast<std::size_t>(i))->CompleteConnect();
    links["out" + std::to_string(i)] = World().Dialers.at(static_cast<std::size_t>(i));
  }
  for (const char* name : {"in0", "in1"}) {
    auto& in = node.Listener(6667).Accept();
    in.Inject(LoginFrame("10.0.0.3/"s + name, "20261215 8 0 0  0", ""));
    links[name] = &in;
  }
  // Has a record but never logged in: gets nothing, whatever the arrival.
  node.Listener(6667).Accept().Inject(
      ForwardFrame("10.0.0.4/OUT", "20261215 8 0 0  0", ClientFrame("a", "FORWARD", "*", "x")));
  ASSERT_EQ(relay::ConnectedServers->Count(), 3);

  const std::vector<TRouteCase> cases = {
      {"made here", TLinkSide::Local, nullptr, {"in0", "in1", "out0", "out1"}},
      {"read on an incoming link", TLinkSide::Incoming, "in1", {"in0", "out0", "out1"}},
      {"read on an outgoing link", TLinkSide::Outgoing, "out0", {"out1", "in0", "in1"}},
  };
  for (const TRouteCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::vector<relay::TRelayTarget> targets;
    relay::CollectRelayTargets(c.From, c.ArrivedOn ? links.at(c.ArrivedOn) : nullptr, targets);
    std::vector<std::string> names;
    for (const relay::TRelayTarget& target : targets) {
      std::string name = "?";
      for (const auto& [n, socket] : links) {
        if (socket == target.Socket) name = n;
      }
      EXPECT_EQ(target.Side, name[0] == 'i' ? TLinkSide::Incoming : TLinkSide::Outgoing) << name;
      names.push_back(name);
    }
    EXPECT_EQ(names, c.Targets);
  }
}

struct TCutCase {
  const char* What;
  std::string Frame;
  const char* Origin;
  const char* Timestamp;
  const char* Command;
  std::string Rest;
};

TEST(ServerFrameCut, FieldsAreViewsOfTheFrameAndMissingOnesAreEmpty) {
  const std::string carried = ClientFrame("a", "FORWARD", "*", "x\0y"s);
  const std::vector<TCutCase> cases = {
      {"forward", ForwardFrame("o", "t", carried), "o", "t", "FORWARD", carried},
      {"login with a password", LoginFrame("o", "t", "pw"), "o", "t", "LOGIN", "pw"},
      {"login without one", Frame(Fields({"o", "t", "LOGIN"})), "o", "t", "LOGIN", ""},
      {"origin alone", Frame("o"), "o", "", "", ""},
  };
  for (const TCutCase& c : cases) {
    SCOPED_TRACE(c.What);
    const relay::TServerFrame cut = relay::CutServerFrame(c.Frame);
    EXPECT_EQ(cut.Frame.data(), c.Frame.data());
    EXPECT_EQ(cut.Payload, std::string_view(c.Frame).substr(c.Frame.find('\0') + 1));
    EXPECT_EQ(cut.Origin, c.Origin);
    EXPECT_EQ(cut.Timestamp, c.Timestamp);
    EXPECT_EQ(cut.Command, c.Command);
    EXPECT_EQ(Printable(std::string(cut.Rest)), Printable(c.Rest));
  }
}

} // namespace
