// Which address does a node take for its identity: the first of its whole
// computer name's that is not loopback, else an interface's that is not, else
// the name's own loopback one, with one report when nothing but loopback (or
// nothing at all) is there? And does only the identity's text keep 15 bytes
// of the name?
#include "tests/unit/FakeNode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::TIPv4Address;
using testsupport::TFakeNode;

// Collects what the relay core reports for the length of a test.
class TReports {
public:
  TReports() {
    platform::SetUnhandledErrorHandler(
        [this](const std::string& message) { Messages.push_back(message); });
  }
  ~TReports() { platform::SetUnhandledErrorHandler({}); }
  TReports(const TReports&) = delete;
  TReports& operator=(const TReports&) = delete;

  std::vector<std::string> Messages;
};

constexpr TIPv4Address Lan{192, 168, 1, 20};
constexpr TIPv4Address Other{10, 9, 8, 7};
constexpr TIPv4Address DebianOwnName{127, 0, 1, 1};
constexpr TIPv4Address Localhost{127, 0, 0, 1};
constexpr TIPv4Address Loopback8{127, 255, 255, 254};

struct TIdentityCase {
  const char* Name;
  std::vector<TIPv4Address> Resolved;   // what "relay-frankfurt-01" resolves to
  std::vector<TIPv4Address> Interfaces; // the machine's, loopback included
  const char* Identity;
  bool Reported; // one report at start
};

const TIdentityCase IdentityCases[] = {
    {"non-loopback first", {Lan, DebianOwnName}, {Localhost, Other}, "192.168.1.20", false},
    {"non-loopback after loopback",
     {DebianOwnName, Loopback8, Lan},
     {Localhost, Other},
     "192.168.1.20",
     false},
    {"only loopback, an interface has more",
     {DebianOwnName},
     {Localhost, Loopback8, Other, Lan},
     "10.9.8.7",
     false},
    {"only loopback, no interface has more",
     {DebianOwnName, Localhost},
     {Localhost, Loopback8},
     "127.0.1.1",
     true},
    {"nothing, an interface has an address", {}, {Localhost, Lan}, "192.168.1.20", false},
    {"nothing, no interface has an address", {}, {Localhost}, "", true},
    {"nothing, no interface at all", {}, {}, "", true},
};

TEST(Identity, AddressTakenFromTheNameThenTheInterfaces) {
  for (const TIdentityCase& c : IdentityCases) {
    SCOPED_TRACE(c.Name);
    TFakeNode node;
    TReports reports;
    auto& world = platform::fake::World();
    world.HostName = "relay-frankfurt-01";
    world.Hosts = {{"relay-frankfurt-01", c.Resolved}};
    world.Interfaces = c.Interfaces;
    relay::ComputeIdentity();
    EXPECT_EQ(relay::LocalIP, c.Identity);
    EXPECT_EQ(relay::NodeIdentity, std::string(c.Identity) + "/relay-frankfurt");
    if (c.Reported) {
      ASSERT_EQ(reports.Messages.size(), 1u);
      EXPECT_NE(reports.Messages[0].find(relay::NodeIdentity), std::string::npos)
          << reports.Messages[0];
      EXPECT_EQ(reports.Messages[0].find('\n'), std::string::npos) << "not one line";
    } else {
      EXPECT_TRUE(reports.Messages.empty()) << reports.Messages.front();
    }
  }
}

// The two machines of a stock Debian pair: the same 15-byte prefix, both
// names on 127.0.1.1 in their own hosts files, each with its own LAN address.
TEST(Identity, TwoDebianHostsWithOneNamePrefixDiffer) {
  std::vector<std::string> identities;
  for (const auto& [name, lan] : {std::pair{"relay-frankfurt-01", TIPv4Address{192, 168, 1, 21}},
                                  std::pair{"relay-frankfurt-02", TIPv4Address{192, 168, 1, 22}}}) {
    TFakeNode node;
    auto& world = platform::fake::World();
    world.HostName = name;
    world.Hosts = {{name, {DebianOwnName}}};
    world.Interfaces = {Localhost, lan};
    relay::ComputeIdentity();
    identities.push_back(relay::NodeIdentity);
  }
  EXPECT_EQ(identities, (std::vector<std::string>{"192.168.1.21/relay-frankfurt",
                                                  "192.168.1.22/relay-frankfurt"}));
}

struct TNameCase {
  const char* ComputerName;
  const char* IdentityName;
};

const TNameCase NameCases[] = {
    {"mail.example.com", "mail.example.co"},
    {"exactly15-bytes", "exactly15-bytes"},
    {"a", "a"},
};

// The name resolves whole; a lookup of the cut name would find another
// machine's address here.
TEST(Identity, WholeNameResolvedOnlyTheTextCut) {
  for (const TNameCase& c : NameCases) {
    SCOPED_TRACE(c.ComputerName);
    TFakeNode node;
    auto& world = platform::fake::World();
    world.HostName = c.ComputerName;
    world.Hosts = {{c.ComputerName, {Lan}}};
    if (std::string(c.ComputerName) != c.IdentityName) world.Hosts[c.IdentityName] = {Other};
    world.Interfaces = {Localhost};
    relay::ComputeIdentity();
    EXPECT_EQ(relay::NodeIdentity, std::string("192.168.1.20/") + c.IdentityName);
  }
}

// An address once found stays when a later call finds none.
TEST(Identity, NoAddressLaterKeepsThePreviousOne) {
  TFakeNode node;
  TReports reports;
  auto& world = platform::fake::World();
  world.HostName = "first";
  world.Hosts = {{"first", {Lan}}};
  relay::ComputeIdentity();
  EXPECT_EQ(relay::NodeIdentity, "192.168.1.20/first");
  world.HostName = "second";
  relay::ComputeIdentity();
  EXPECT_EQ(relay::NodeIdentity, "192.168.1.20/second");
  EXPECT_EQ(reports.Messages.size(), 1u);
}

} // namespace
