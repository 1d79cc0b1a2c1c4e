// Does the tray program dock its icon into a real tray host, with its tooltip
// and menu, relay for its clients and servers, shut down from the menu, come
// back when the tray host restarts, and show its failures in error boxes?
#include "tests/support/PeerListener.h"
#include "tests/support/Ports.h"
#include "tests/support/ServerFrames.h"
#include "tests/tray/Image.h"
#include "tests/tray/TrayFixture.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#ifndef ZORVIK_TRAY_ICONS
#error "ZORVIK_TRAY_ICONS must name the directory of the program's images"
#endif

namespace traytest {
namespace {

using namespace std::string_literals;

constexpr auto ExitTimeout = 10s;

TImage MenuImage(const char* file) {
  return LoadImage(std::filesystem::path(ZORVIK_TRAY_ICONS) / file);
}

// The share of the area's pixels that are clearly blue, as our icon is.
double BlueShare(const TImage& image, TRect area) {
  int blue = 0;
  for (int y = area.Y; y < area.Bottom(); ++y) {
    for (int x = area.X; x < area.Right(); ++x) {
      const TPixel& p = image.At(x, y);
      if (p[2] > 100 && p[2] > 2 * p[0] && p[2] > 2 * p[1]) ++blue;
    }
  }
  return static_cast<double>(blue) / (area.Width * area.Height);
}

// The two items with their texts and images, and the separator between them.
void ExpectMenuContents(const TMenu& menu) {
  ASSERT_EQ(menu.Lines.size(), 2u) << "the menu reads:\n" << Describe(menu.Lines);
  EXPECT_TRUE(menu.Lines[0].Text().ends_with(ServerItem)) << Describe(menu.Lines);
  EXPECT_TRUE(menu.Lines[1].Text().ends_with(ShutDownItem)) << Describe(menu.Lines);

  const TImage screen = LoadImage(menu.Screenshot);
  const TRect first = menu.Lines[0].Box();
  const TRect second = menu.Lines[1].Box();
  const TRect inside{menu.Window.Area.X + 2, first.Bottom(), menu.Window.Area.Width - 4,
                     second.Y - first.Bottom()};
  EXPECT_FALSE(HorizontalLines(screen, inside).empty()) << "no separator between the items";

  const TRect left = {menu.Window.Area.X, menu.Window.Area.Y, first.Right() - menu.Window.Area.X,
                      menu.Window.Area.Height};
  const auto serverImage = FindImage(screen, MenuImage("MenuServer.xpm"), left);
  const auto shutDownImage = FindImage(screen, MenuImage("MenuShutDown.xpm"), left);
  ASSERT_TRUE(serverImage.has_value()) << "image 0 is not in the menu";
  ASSERT_TRUE(shutDownImage.has_value()) << "image 1 is not in the menu";
  EXPECT_LT(serverImage->second, inside.Y) << "image 0 is not on the first item";
  EXPECT_GT(shutDownImage->second, inside.Y) << "image 1 is not on the last item";
}

// A timestamp of 2030-01-01 00:00:00 UTC and that millisecond. The first
// seen timestamp of an origin is what later ones must exceed.
std::string Stamp(int millisecond) {
  using namespace std::chrono;
  return TimestampText(sys_days{2030y / January / 1} + milliseconds(millisecond));
}

// A relay node dialling in: its LOGIN, then a frame from it for a local
// client, which arrives only when the login was taken.
TClient LoggedInServer(int serverPort, std::string_view origin, std::string_view password,
                       TClient& local, std::string_view localName) {
  TClient server(serverPort);
  const std::string body = "login-of-" + std::string(origin);
  EXPECT_TRUE(
      server.Send(LoginFrame(origin, Stamp(1), password) +
                  ForwardFrame(origin, Stamp(2), ClientFrame("far", "FORWARD", localName, body))))
      << server.LastError();
  const std::optional<std::string> frame = local.ReceiveFrame();
  EXPECT_EQ(Printable(frame.value_or(local.LastError())), Printable(DeliveryFrame(body)));
  return server;
}

TEST_F(TrayTest, IconDocksWithItsTooltipAndMenu) {
  ASSERT_NO_FATAL_FAILURE(StartProgram(TNodeConfig::WithFreePorts()));
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon is not in the tray host's panel";
  const TImage docked = LoadImage(Shot("docked"));
  EXPECT_GT(BlueShare(docked, icon->Area), 0.25) << "the docked icon does not look like ours";

  EXPECT_EQ(ReadTooltip(*icon), Tooltip);

  // A left click and a double click open no menu.
  const std::vector<TWindow> before = ShownWindows(true);
  Desktop->MoveMouse(icon->Area.CenterX(), icon->Area.CenterY());
  Desktop->Click(1);
  Desktop->Click(1, 2);
  EXPECT_FALSE(WaitForPopup(before, MinMenuHeight, 1s).has_value()) << "a left click opened a menu";
  Shot("after-left-clicks");
  EXPECT_TRUE(ErrorBoxes().empty());
  Desktop->MoveMouse(0, 0);

  const std::optional<TMenu> menu = OpenMenu(*icon);
  ASSERT_TRUE(menu.has_value()) << "a right click opened no menu";
  ExpectMenuContents(*menu);
  // At the cursor: a corner of the menu is where the click was.
  const TRect& area = menu->Window.Area;
  EXPECT_TRUE(std::abs(menu->ClickX - area.X) <= 3 || std::abs(menu->ClickX - area.Right()) <= 3)
      << "menu at x " << area.X << ".." << area.Right() << ", click at x " << menu->ClickX;
  EXPECT_TRUE(std::abs(menu->ClickY - area.Y) <= 3 || std::abs(menu->ClickY - area.Bottom()) <= 3)
      << "menu at y " << area.Y << ".." << area.Bottom() << ", click at y " << menu->ClickY;
  Desktop->Key("Escape");
}

TEST_F(TrayTest, ShutDownFromTheMenuClosesEveryConnectionAndExitsZero) {
  TPeerListener peer;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPassword = "inbound";
  config.Peers.push_back({"127.0.0.1", peer.Port(), "outbound"});
  ASSERT_NO_FATAL_FAILURE(StartProgram(config));
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon is not in the tray host's panel";

  // The node dials its peer and logs in.
  std::optional<TFd> link = peer.Accept(10s);
  ASSERT_TRUE(link.has_value()) << "the node did not dial its peer";
  std::string fromNode;
  ASSERT_TRUE(ReceiveContaining(*link, "\0LOGIN\0outbound"s, fromNode)) << Printable(fromNode);
  Shot("connected");

  TClient bob = Registered(config.ClientPort, "bob");
  TClient alice = Registered(config.ClientPort, "alice");
  TClient server = LoggedInServer(config.ServerPort, "10.9.9.9/FAR", "inbound", bob, "bob");
  ExpectDelivery(alice, "alice", bob, "bob", "hi bob");
  ExpectDelivery(bob, "bob", alice, "alice", "hi alice");
  // A name no local client bears goes to both server links.
  const std::string away = ClientFrame("alice", "FORWARD", "nobody", "far away");
  ASSERT_TRUE(alice.Send(away));
  const std::optional<std::string> relayed = server.ReceiveFrame();
  ASSERT_TRUE(relayed.has_value()) << server.LastError();
  EXPECT_TRUE(relayed->ends_with("\0FORWARD\0"s + away)) << Printable(*relayed);
  const std::string identity = ComputerAddress + "/"s + ComputerName;
  EXPECT_NE(relayed->find("\0"s + identity + "\0"s), std::string::npos) << Printable(*relayed);
  EXPECT_TRUE(ReceiveContaining(*link, away, fromNode)) << Printable(fromNode);

  ASSERT_NO_FATAL_FAILURE(ShutDownFromTheMenu(*icon));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(ExitTimeout));
  EXPECT_TRUE(alice.IsClosedByPeer()) << alice.LastError();
  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
  EXPECT_TRUE(server.IsClosedByPeer()) << server.LastError();
  EXPECT_TRUE(WaitClosed(*link, 5s)) << "the outgoing link is still open";
  Shot("after-shut-down");
  EXPECT_FALSE(WaitForDockedIcon(0ms).has_value()) << "the icon outlived the program";
}

TEST_F(TrayTest, IconComesBackWhenTheTrayHostRestartsAndRelayingGoesOn) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  ASSERT_NO_FATAL_FAILURE(StartProgram(config));
  ASSERT_TRUE(WaitForDockedIcon().has_value()) << "the icon is not in the tray host's panel";
  TClient bob = Registered(config.ClientPort, "bob");
  TClient alice = Registered(config.ClientPort, "alice");

  Desktop->KillTrayHost();
  ASSERT_TRUE(WaitUntilNotDocked());
  Shot("tray-host-gone");
  ExpectDelivery(alice, "alice", bob, "bob", "while the tray is gone");

  Desktop->StartTrayHost();
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon did not come back to the new tray host";
  Shot("docked-again");
  ExpectDelivery(bob, "bob", alice, "alice", "with the tray back");
  EXPECT_EQ(ReadTooltip(*icon), Tooltip);
  const std::optional<TMenu> menu = OpenMenu(*icon);
  ASSERT_TRUE(menu.has_value()) << "a right click opened no menu";
  ExpectMenuContents(*menu);
  ASSERT_EQ(menu->Lines.size(), 2u);
  ClickOn(menu->Lines[1]);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(ExitTimeout));
  EXPECT_TRUE(alice.IsClosedByPeer()) << alice.LastError();
}

TEST_F(TrayTest, IconDocksIntoATrayHostThatStartsLater) {
  Desktop->KillTrayHost();
  ASSERT_NO_FATAL_FAILURE(StartProgram(TNodeConfig::WithFreePorts()));
  Shot("no-tray-host");
  Desktop->StartTrayHost();
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon did not dock into the tray host that came later";
  Shot("docked");
  EXPECT_EQ(ReadTooltip(*icon), Tooltip);
}

TEST_F(TrayTest, TakenClientPortShowsOneErrorBoxAndShutDownStillEndsTheProgram) {
  THeldPort held;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ClientPort = held.Port();
  ASSERT_NO_FATAL_FAILURE(StartProgram(config, 0));

  ASSERT_NO_FATAL_FAILURE(
      ExpectOneErrorBox("cannot listen on port " + std::to_string(held.Port())));
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon is not in the tray host's panel";
  // The steps of StartAll after the client listener did not run.
  EXPECT_TRUE(NoListenerOn(config.ServerPort)) << "the server listener was opened";

  ASSERT_NO_FATAL_FAILURE(ShutDownFromTheMenu(*icon));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(ExitTimeout));
}

TEST_F(TrayTest, AnIniThatIsADirectoryShowsOneErrorBoxAndStartsNothing) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  ASSERT_NO_FATAL_FAILURE(StartProgram(config, 0, "ZorvikSrv.ini/inside"));

  ASSERT_NO_FATAL_FAILURE(ExpectOneErrorBox("cannot read"));
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon is not in the tray host's panel";
  EXPECT_TRUE(NoListenerOn(config.ClientPort)) << "the client listener was opened";
  EXPECT_TRUE(NoListenerOn(config.ServerPort)) << "the server listener was opened";

  ASSERT_NO_FATAL_FAILURE(ShutDownFromTheMenu(*icon));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(ExitTimeout));
}

TEST_F(TrayTest, TakenServerPortShowsOneErrorBoxAndWhatStartedWorks) {
  THeldPort held;
  TPeerListener peer;
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.ServerPort = held.Port();
  config.Peers.push_back({"127.0.0.1", peer.Port(), ""});
  ASSERT_NO_FATAL_FAILURE(StartProgram(config));

  ASSERT_NO_FATAL_FAILURE(
      ExpectOneErrorBox("cannot listen on port " + std::to_string(held.Port())));
  const std::optional<TWindow> icon = WaitForDockedIcon();
  ASSERT_TRUE(icon.has_value()) << "the icon is not in the tray host's panel";
  // The client listener started and works; the peers were not dialled.
  TClient bob = Registered(config.ClientPort, "bob");
  TClient alice = Registered(config.ClientPort, "alice");
  ExpectDelivery(alice, "alice", bob, "bob", "despite the box");
  EXPECT_FALSE(peer.Accept(1s).has_value()) << "a peer was dialled after the failed step";

  // The box is not modal: the menu works while it is open.
  ASSERT_NO_FATAL_FAILURE(ShutDownFromTheMenu(*icon));
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(ExitTimeout));
  EXPECT_TRUE(alice.IsClosedByPeer()) << alice.LastError();
  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
}

TEST_F(TrayTest, FailureAtEveryTickOpensNoSecondBoxWhileOneIsOpen) {
  // A peer without an address fails at start and again at each redial tick.
  TNodeConfig config = TNodeConfig::WithFreePorts();
  config.Peers.push_back({"", 6667, ""});
  ASSERT_NO_FATAL_FAILURE(StartProgram(config));
  std::vector<TWindow> boxes = WaitForErrorBoxes(1);
  ASSERT_EQ(boxes.size(), 1u);
  Shot("first-box");

  // One tick comes while the box is open: still one box, and relaying goes on.
  constexpr auto Tick = 10s;
  std::this_thread::sleep_for(Tick + 1500ms);
  EXPECT_EQ(ErrorBoxes().size(), 1u);
  TClient bob = Registered(config.ClientPort, "bob");

  // Closed, the box comes back at the next tick.
  ASSERT_TRUE(ClickWord(boxes[0], "OK", "box-before-ok")) << "no OK button on the box";
  const auto closedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForErrorBoxes(0, 2s).empty()) << "the box did not close";
  boxes = WaitForErrorBoxes(1, Tick + 2s);
  EXPECT_EQ(boxes.size(), 1u) << "no box for the failure at the next tick";
  EXPECT_GT(std::chrono::steady_clock::now() - closedAt, 1s) << "the box came back without a tick";
  Shot("box-again");
  ExpectDelivery(bob, "bob", bob, "bob", "still relaying");
}

TEST_F(TrayTest, EndOfTheDisplayEndsTheProgramAndClosesItsConnections) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  ASSERT_NO_FATAL_FAILURE(StartProgram(config));
  ASSERT_TRUE(WaitForDockedIcon().has_value());
  TClient bob = Registered(config.ClientPort, "bob");
  Shot("before-the-display-goes");

  Desktop->StopXServer();
  const std::optional<TExit> exit = Program->WaitExit(ExitTimeout);
  ASSERT_TRUE(exit.has_value()) << "ZorvikSrv outlived its display";
  EXPECT_EQ(exit->Signal, 0) << exit->Describe() << "\n" << Program->Stderr();
  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
  Desktop.reset();
}

TEST_F(TrayTest, EndOfTheSessionBySignalEndsTheProgramCleanly) {
  const TNodeConfig config = TNodeConfig::WithFreePorts();
  ASSERT_NO_FATAL_FAILURE(StartProgram(config));
  ASSERT_TRUE(WaitForDockedIcon().has_value());
  TClient bob = Registered(config.ClientPort, "bob");
  Shot("before-the-signal");

  Program->Signal(SIGHUP);
  ASSERT_NO_FATAL_FAILURE(ExpectCleanExit(ExitTimeout));
  EXPECT_TRUE(bob.IsClosedByPeer()) << bob.LastError();
}

} // namespace
} // namespace traytest
