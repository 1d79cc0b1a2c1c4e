/*
 * Drives the tray program on a virtual display and judges it by what the screen shows. SetUp makes
 * the desktop, StartProgram launches the program there under a computer name of its own, and the
 * helpers find its windows, take screenshots, read them by OCR and click at the positions read.
 * TearDown stops a program still running and checks its error output for sanitizer reports.
 * Waiting is done by polling the window list until a deadline. Desktop must exist before any
 * helper is used, and Program before the exit checks.
 */
#include "tests/tray/TrayFixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>
#include <utility>

#ifndef ZORVIK_TRAY_PATH
#error "ZORVIK_TRAY_PATH must name the tray program"
#endif
#ifndef ZORVIK_TRAY_ARTIFACTS
#error "ZORVIK_TRAY_ARTIFACTS must name the directory for screenshots"
#endif
#ifndef ZORVIK_TRAY_LSAN_SUPPRESSIONS
#error "ZORVIK_TRAY_LSAN_SUPPRESSIONS must name the leak suppressions for the program"
#endif

namespace traytest {
namespace fs = std::filesystem;

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto PollInterval = 50ms;
// Qt shows a tooltip after the pointer has rested for 700 ms.
constexpr auto PopupTimeout = 5s;

// Builds a VARIABLE=value entry that keeps options already set for the test run and adds the new
// one after a colon: with ASAN_OPTIONS at "a=1", the result is
// "ASAN_OPTIONS=a=1:intercept_strndup=0". Unset and empty both give the option alone.
std::string WithOption(const char* variable, const std::string& option) {
  const char* current = std::getenv(variable);
  const std::string before =
      current != nullptr && *current != '\0' ? std::string(current) + ":" : "";
  return std::string(variable) + "=" + before + option;
}

std::string Lowercase(std::string text) {
  // The lambda takes unsigned char because tolower is undefined for negative values, which a plain
  // char can hold for bytes of UTF-8 text.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool Contains(const std::vector<TWindow>& windows, TWindowId id) {
  return std::any_of(windows.begin(), windows.end(), [id](const TWindow& w) { return w.Id == id; });
}

} // namespace

std::vector<std::string> SanitizerEnvironment() {
  // libxkbcommon-x11 hands strndup a buffer that is not NUL-terminated, which
  // the interceptor takes for an overflow; our own strndup calls are none.
  // Leaks of the system libraries Qt loads are suppressed; ours are still
  // reported.
  return {WithOption("ASAN_OPTIONS", "intercept_strndup=0"),
          WithOption("LSAN_OPTIONS", std::string("suppressions=") + ZORVIK_TRAY_LSAN_SUPPRESSIONS +
                                         ":print_suppressions=0")};
}

void TrayTest::SetUp() {
  // Only the X11 tray may be found: no session bus, no session manager of
  // the desktop these tests happen to run on.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("SESSION_MANAGER");
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  Artifacts =
      fs::path(ZORVIK_TRAY_ARTIFACTS) / (std::string(test->test_suite_name()) + "." + test->name());
  // Clears what an earlier run of the same case left, so that old screenshots do not mix with new
  // ones.
  fs::remove_all(Artifacts);
  fs::create_directories(Artifacts);
  try {
    Desktop = std::make_unique<TDesktop>(Artifacts);
  } catch (const std::exception& error) {
    // A fatal failure here makes googletest skip the test body but still call TearDown, which
    // therefore checks Desktop and Program for null.
    FAIL() << "cannot set up the virtual desktop: " << error.what();
  }
}

void TrayTest::TearDown() {
  // Taken before the program is stopped, while its windows are still on the screen.
  if (HasFailure() && Desktop) {
    try {
      Shot("at-failure");
    } catch (const std::exception&) {
      // The display may be what failed.
    }
  }
  // Some cases end without a started program; there is then no exit and no log to look at.
  if (!Program) return;
  if (Program->Running()) {
    // The end of the session: the program must go cleanly without StopAll.
    const std::optional<TExit> exit = Program->Stop();
    ASSERT_TRUE(exit.has_value()) << "the program did not end on SIGTERM";
    EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Program->Stderr();
  }
  std::ofstream(Artifacts / "ZorvikSrv-stderr.txt") << Program->Stderr();
  // Read after the stop, so that reports written while the program exits, such as those of leaks,
  // are included.
  EXPECT_EQ(SanitizerReport(Program->Stderr()), "");
}

// Needs Desktop, which StartProgram asserts first.
std::vector<std::string> TrayTest::ProgramEnvironment() const {
  std::vector<std::string> environment = Desktop->Environment();
  for (std::string& entry : SanitizerEnvironment()) environment.push_back(std::move(entry));
  return environment;
}

// The program resolves its computer name at start. It runs as a computer of
// its own (UTS and mount namespaces, as root), whose name a hosts file maps
// to an address of its own with no other source of names, so that no test asks
// a name server anything.
std::vector<std::string> TrayTest::OwnComputer() {
  // Kept in a member because the mounted files have to be there when the program starts, long
  // after this function has returned.
  NameFiles = std::make_unique<TTempDir>("zorvik-tray-names-");
  const fs::path hosts = NameFiles->Path() / "hosts";
  const fs::path nsswitch = NameFiles->Path() / "nsswitch.conf";
  // The temporary stream closes at the end of the statement, so the file is complete before
  // anything reads it.
  std::ofstream(hosts) << "127.0.0.1 localhost\n" << ComputerAddress << " " << ComputerName << "\n";
  std::ofstream(nsswitch) << "hosts: files\n";
  // The mounts are made inside the private mount namespace and leave the machine's own /etc alone.
  // The command that follows the wrapper arrives as $0 and its arguments as $@; exec puts it in
  // the shell's place, so signals sent to that pid reach the program itself. The paths stand in
  // single quotes and must not contain one.
  const std::string script = std::string("hostname ") + ComputerName + " && mount --bind '" +
                             hosts.string() + "' /etc/hosts && mount --bind '" + nsswitch.string() +
                             "' /etc/nsswitch.conf && exec \"$0\" \"$@\"";
  return {"unshare", "--uts", "--mount", "--propagation", "private", "sh", "-c", script};
}

void TrayTest::StartProgram(const TNodeConfig& config, int readyPort, const std::string& iniName) {
  // The ASSERTs leave only this function. A test that must not go on after a failed start has to
  // check HasFatalFailure itself.
  ASSERT_TRUE(Desktop) << "no desktop";
  TNodeOptions options;
  options.Program = ZORVIK_TRAY_PATH;
  options.Wrapper = OwnComputer();
  options.Environment = ProgramEnvironment();
  options.Ini = config.IniText();
  options.IniName = iniName;
  options.ReadyPort = readyPort;
  Program = std::make_unique<TNode>(options);
  ASSERT_TRUE(Program->Ready()) << "ZorvikSrv did not start listening on " << readyPort << ":\n"
                                << Program->Stderr();
}

fs::path TrayTest::Shot(const std::string& step) {
  ++Steps;
  // Padding to two digits keeps the files in step order when sorted by name: 9 gives "09", 10
  // gives "10".
  const std::string number = (Steps < 10 ? "0" : "") + std::to_string(Steps);
  const fs::path path = Artifacts / (number + "-" + step + ".png");
  Desktop->Screenshot(path);
  // Set once the screenshot has been taken; OpenMenu reads it to tell which picture its menu came
  // from.
  LastShot = path;
  return path;
}

// The icon may sit several levels below the panel, so each window of the program is followed up
// through its parents until the panel turns up. The climb ends at the root, which is not in the
// list. The deadline is checked after a full look, so a timeout of 0 still looks once.
std::optional<TWindow> TrayTest::WaitForDockedIcon(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    const std::optional<TWindow> panel = Desktop->TrayPanel();
    const std::vector<TWindow> windows = Desktop->Windows();
    // Built anew on each pass, as docking changes an icon's parent.
    std::map<TWindowId, TWindowId> parents;
    for (const TWindow& window : windows) parents[window.Id] = window.Parent;
    for (const TWindow& window : windows) {
      if (!panel || window.Class != "ZorvikSrv") continue;
      for (TWindowId up = window.Parent; parents.contains(up); up = parents[up]) {
        if (up == panel->Id) return window;
      }
    }
    if (TClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(PollInterval);
  }
}

bool TrayTest::WaitUntilNotDocked(std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  // A zero timeout turns the wait into a single look; the pause and the deadline are kept here.
  while (WaitForDockedIcon(0ms)) {
    if (TClock::now() >= deadline) return false;
    std::this_thread::sleep_for(PollInterval);
  }
  return true;
}

std::vector<TWindow> TrayTest::ShownWindows(bool popups) {
  const std::vector<TWindow> windows = Desktop->Windows();
  std::vector<TWindow> shown;
  for (const TWindow& window : windows) {
    // Top-level: its parent is the root, which the list does not hold.
    if (window.Class != "ZorvikSrv" || Contains(windows, window.Parent)) continue;
    const TWindowState state = Desktop->State(window.Id);
    // Menus and tooltips are override-redirect windows, which a window manager leaves alone;
    // ordinary boxes are not. That flag alone separates the two kinds, and windows that exist
    // without being viewable are left out.
    if (state.Viewable && state.OverrideRedirect == popups) shown.push_back(window);
  }
  return shown;
}

std::vector<TWindow> TrayTest::WaitForErrorBoxes(std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  std::vector<TWindow> boxes = ErrorBoxes();
  // At the timeout the loop just ends, and the caller sees from the size of the result that too
  // few boxes came.
  while (boxes.size() < count && TClock::now() < deadline) {
    std::this_thread::sleep_for(PollInterval);
    boxes = ErrorBoxes();
  }
  // A second box would follow the first within the same pass of the loop.
  std::this_thread::sleep_for(500ms);
  // Looks again rather than returning the earlier list, so the result may hold more boxes than
  // count, or fewer if one has closed since.
  return ErrorBoxes();
}

// Callers list the shown popups before they act, and only an id missing from that list counts as
// new. The height tells kinds apart: OpenMenu passes MinMenuHeight, 30, so a 20-pixel tooltip is
// passed over, while ReadTooltip passes 1 and takes either.
std::optional<TWindow> TrayTest::WaitForPopup(const std::vector<TWindow>& before, int minHeight,
                                              std::chrono::milliseconds timeout) {
  const auto deadline = TClock::now() + timeout;
  for (;;) {
    for (const TWindow& window : ShownWindows(true)) {
      if (!Contains(before, window.Id) && window.Area.Height >= minHeight) return window;
    }
    if (TClock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(PollInterval);
  }
}

std::vector<TTextLine> TrayTest::ReadWindow(const TWindow& window, const std::string& step) {
  const fs::path shot = Shot(step);
  // Puts the crop beside its screenshot: "03-menu.png" gives "03-menu.ocr.png".
  const fs::path scratch = fs::path(shot).replace_extension(".ocr.png");
  return ReadText(shot, window.Area, scratch);
}

std::string TrayTest::ReadTooltip(const TWindow& icon) {
  // Away and back, so that the pointer comes to rest on the icon.
  Desktop->MoveMouse(icon.Area.CenterX() + 60, icon.Area.Y - 60);
  // Listed while the pointer is away from the icon and before it returns, so that the tooltip to
  // come counts as new.
  const std::vector<TWindow> before = ShownWindows(true);
  Desktop->MoveMouse(icon.Area.CenterX(), icon.Area.CenterY());
  const std::optional<TWindow> tip = WaitForPopup(before, 1, PopupTimeout);
  if (!tip) return "";
  const std::vector<TTextLine> lines = ReadWindow(*tip, "tooltip");
  // Moves off and waits for the tooltip to go, so that it does not cover what the next step reads.
  // If it stays past the deadline, the text already read is returned all the same.
  Desktop->MoveMouse(icon.Area.CenterX() + 60, icon.Area.Y - 60);
  const auto deadline = TClock::now() + PopupTimeout;
  while (Desktop->State(tip->Id).Viewable && TClock::now() < deadline)
    std::this_thread::sleep_for(PollInterval);
  std::string text;
  for (const TTextLine& line : lines) text += (text.empty() ? "" : "\n") + line.Text();
  return text;
}

std::optional<TMenu> TrayTest::OpenMenu(const TWindow& icon) {
  // Must be listed before the click, or a menu that opens quickly would be taken for an old popup.
  const std::vector<TWindow> before = ShownWindows(true);
  Desktop->MoveMouse(icon.Area.CenterX(), icon.Area.CenterY());
  Desktop->Click(3);
  const std::optional<TWindow> menu = WaitForPopup(before, MinMenuHeight, PopupTimeout);
  if (!menu) return std::nullopt;
  // Has to come before the TMenu is built, because reading the window is what sets LastShot.
  std::vector<TTextLine> lines = ReadWindow(*menu, "menu");
  return TMenu{*menu, std::move(lines), LastShot, icon.Area.CenterX(), icon.Area.CenterY()};
}

void TrayTest::ShutDownFromTheMenu(const TWindow& icon) {
  const std::optional<TMenu> menu = OpenMenu(icon);
  ASSERT_TRUE(menu.has_value()) << "a right click opened no menu";
  // Guards the access to Lines[1] below: a misread or changed menu ends the step here, with its
  // text in the message.
  ASSERT_EQ(menu->Lines.size(), 2u) << "the menu reads:\n" << Describe(menu->Lines);
  // Only the end is compared, so stray characters that OCR reads in front of the label do no harm.
  ASSERT_TRUE(menu->Lines[1].Text().ends_with(ShutDownItem)) << Describe(menu->Lines);
  ClickOn(menu->Lines[1]);
}

void TrayTest::ExpectOneErrorBox(const std::string& message) {
  const std::vector<TWindow> boxes = WaitForErrorBoxes(1);
  ASSERT_EQ(boxes.size(), 1u) << "not exactly one error box";
  const std::vector<TTextLine> text = ReadWindow(boxes[0], "error-box");
  // A message may wrap; and OCR takes a small c at the start of a line for a capital.
  std::string joined;
  // Joining with spaces undoes the wrapping: the lines "Cannot open" and "the port" become "Cannot
  // open the port", where the message is then searched for without regard to case.
  for (const TTextLine& line : text) joined += (joined.empty() ? "" : " ") + line.Text();
  EXPECT_NE(Lowercase(joined).find(Lowercase(message)), std::string::npos) << "the box reads:\n"
                                                                           << Describe(text);
}

// The box is in screen coordinates from the time of the screenshot, so the window must not have
// moved or closed since.
void TrayTest::ClickOn(const TTextLine& line) {
  Desktop->MoveMouse(line.Box().CenterX(), line.Box().CenterY());
  Desktop->Click(1);
}

// Takes the first word that matches exactly, in reading order; case and attached punctuation
// count, so "OK" does not match "Ok" or "OK.". Returns false without clicking when there is none.
bool TrayTest::ClickWord(const TWindow& window, std::string_view word, const std::string& step) {
  for (const TTextLine& line : ReadWindow(window, step)) {
    for (const TWord& w : line.Words) {
      if (w.Text != word) continue;
      Desktop->MoveMouse(w.Box.CenterX(), w.Box.CenterY());
      Desktop->Click(1);
      return true;
    }
  }
  return false;
}

void TrayTest::ExpectCleanExit(std::chrono::milliseconds timeout) {
  // Waits without sending a signal: the program must already have been told to end, for instance
  // from its menu. TearDown then finds it stopped and does not stop it again.
  const std::optional<TExit> exit = Program->WaitExit(timeout);
  ASSERT_TRUE(exit.has_value()) << "ZorvikSrv is still running";
  EXPECT_TRUE(exit->Clean()) << exit->Describe() << "\n" << Program->Stderr();
  EXPECT_EQ(SanitizerReport(Program->Stderr()), "");
}

TClient TrayTest::Registered(int port, std::string_view name) {
  TClient client(port);
  // An empty string means success; anything else shows up in the failure message. EXPECT is used
  // because ASSERT cannot return from a function with a result, so a client comes back even when
  // registration failed.
  EXPECT_EQ(RegisterAndWait(client, name, "hello-" + std::string(name)), "");
  return client;
}

void TrayTest::ExpectDelivery(TClient& from, std::string_view sender, TClient& to,
                              std::string_view recipient, std::string_view body) {
  ASSERT_TRUE(from.Send(ClientFrame(sender, "FORWARD", recipient, body))) << from.LastError();
  // Takes the next frame on the link, whatever it is: a frame left unread from an earlier step
  // would be compared here and fail the test.
  const std::optional<std::string> frame = to.ReceiveFrame();
  ASSERT_TRUE(frame.has_value()) << recipient << " got nothing: " << to.LastError();
  // Both sides go through Printable, so a mismatch can be read in the failure message.
  EXPECT_EQ(Printable(*frame), Printable(DeliveryFrame(body)));
}

} // namespace traytest
