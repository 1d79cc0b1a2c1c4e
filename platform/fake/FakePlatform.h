// A scripted platform for unit tests: nothing happens unless the test makes it
// happen. A test injects bytes in chosen chunks, makes the next send fail,
// closes connections from either side, completes or refuses dial attempts,
// fires timers, sets the clocks, the host's name, what names resolve to and
// the interfaces' addresses, and reads back what was sent on each connection.
// Events are raised at once, inside the scripting call, as the real loop
// would raise them.
//
// Sent bytes count as unsent until the test reads them (TakeSent) or says the
// peer read them (PeerReads), so the unsent bound holds as on a real socket
// whose peer does not read. A shared text counts at its full length toward
// its connection's bound, and once toward its budget however many
// connections of that budget hold it unread. The node's budgets follow the
// libuv platform's rule (platform/SendBudget.h); a shed connection's events
// wait until the scripted event in progress has returned, or until the next
// one starts or the test calls World().Settle().
#pragma once

#include "platform/Platform.h"
#include "platform/SendBudget.h"
#include "platform/SlotList.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::fake {

// What one end of a fake connection has seen, shared by accepted and dialled
// connections.
class TFakeStream final : private TSendHolder {
public:
  TFakeStream() = default;
  ~TFakeStream();
  TFakeStream(const TFakeStream&) = delete;
  TFakeStream& operator=(const TFakeStream&) = delete;

  bool IsConnected = false;
  std::string Sent;                   // every byte sent, in order
  std::vector<std::string> SentTexts; // each SendText and SendShared call
  bool FailNext = false;              // the next SendText fails
  std::string_view Incoming;          // bytes of the read event in progress
  std::size_t Unsent = 0;             // sent bytes the peer has not read; a test may set it
  std::size_t MaxUnsent = MaxUnsentBytes;
  std::optional<TKeepAlive> KeepAlive; // as last set

  std::function<void()> RaiseRead;
  std::function<void()> RaiseDisconnect;
  std::function<void(TErrorEvent kind, int& errorCode)> RaiseError;

  void Send(std::string_view text);
  void Sends(std::span<const std::string_view> texts);
  void SendShared(const TSharedText& text);
  // The unsent bytes that count toward the node's budget apart from the
  // shared texts, which the budget counts once each.
  std::size_t OwnUnsent() const { return Unsent - std::min(Unsent, SharedUnsent); }
  // Connected, in the budget of that class.
  void Connect(TSendClass c);
  void Inject(std::string_view bytes);
  void Fail(TErrorEvent kind, int errorCode);
  void Drop();
  // Not connected any more, without any event: refused at its accept.
  void DropQuietly();
  // Script: the peer ends the connection, or it fails; a scripted event.
  void PeerDrop();
  void PeerFail(TErrorEvent kind, int errorCode);
  // Everything sent so far, which is then forgotten; the peer has read it.
  std::string TakeSent();
  // Script: the peer reads that many of the unsent bytes (all by default).
  void PeerReads(std::size_t bytes = static_cast<std::size_t>(-1));
  // Forgets the shared texts it holds unread, for a connection gone.
  void ReleaseShared();
  // Its budget's count brought up to date with Unsent, which a test may set.
  void Recount();
  // Shed, with its events still to come.
  bool ShedPending() const { return Shedding; }
  // The world's turn for the events of a shed stream: error, then disconnect.
  void RaiseShed();

private:
  // The unsent sends in order, those of copied texts merged; each shared
  // text is held until the peer has read all of it.
  struct TUnsentPiece {
    TSharedText Text;
    std::size_t Size = 0;
  };
  void Queue(std::span<const std::string_view> texts, const TSharedText& shared);
  std::size_t UnsentBytes() const override { return Unsent; }
  void GiveBackKept() override {} // it keeps no buffers
  void Shed() override;
  void Forget();
  std::deque<TUnsentPiece> Pieces;
  std::size_t SharedUnsent = 0;
  TSendClass Class = TSendClass::Link;
  bool Shedding = false;
};

// The address an accepted fake connection has unless the test gives one.
inline constexpr TPeerAddress DefaultPeer{{127, 0, 0, 1}, 40000};

class TFakeConnection : public TConnection, public TSlotted {
public:
  bool Connected() const override { return Stream.IsConnected; }
  void SendText(std::string_view text) override { Stream.Send(text); }
  // Views pass through as on libuv: nothing joined before the bounds.
  void SendTexts(std::span<const std::string_view> texts) override { Stream.Sends(texts); }
  void SendShared(const TSharedText& text) override { Stream.SendShared(text); }
  std::string_view ReceiveText() override { return Stream.Incoming; }
  void Close() override { Stream.Drop(); }
  TPeerAddress PeerAddress() const override { return Peer; }
  void SetKeepAlive(const TKeepAlive& settings) override { Stream.KeepAlive = settings; }
  void SetMaxUnsent(std::size_t bytes) override { Stream.MaxUnsent = bytes; }

  // Script: bytes arrive in one read event.
  void Inject(std::string_view bytes) { Stream.Inject(bytes); }
  // Script: the next SendText fails (error event, then disconnect event).
  void FailNextSend() { Stream.FailNext = true; }
  // Script: the peer goes away.
  void PeerClose() { Stream.PeerDrop(); }
  // Script: a receive error (error event, then disconnect event).
  void PeerError(int errorCode = 104) { Stream.PeerFail(TErrorEvent::Receive, errorCode); }
  std::string TakeSent() { return Stream.TakeSent(); }

  TFakeStream Stream;
  TPeerAddress Peer = DefaultPeer;
};

class TFakeServerSocket : public TServerSocket {
public:
  TFakeServerSocket();
  ~TFakeServerSocket() override;
  void Open() override;
  void Close() override;
  bool Active() const override { return IsActive; }
  std::size_t ActiveConnections() const override { return Current.Size(); }
  TConnection& Connections(std::size_t index) override { return Current.Nth(index); }

  // Script: a peer connects; only while the listener is open. The connection
  // stays readable after OnAccept refused it (then closed and not listed).
  TFakeConnection& Accept(const TPeerAddress& peer = DefaultPeer);

private:
  void Forget(TFakeConnection& connection);
  bool Admitted(TFakeConnection& connection);

  friend struct TFakeWorld;
  bool IsActive = false;
  // The connections in the order they were accepted, kept and taken out as
  // the libuv listener keeps and takes out its own.
  TSlotList<TFakeConnection> Current;
  // Those refused or gone: connections stay alive for the whole test, so a
  // test may read what a closed one was sent.
  std::vector<std::unique_ptr<TFakeConnection>> Gone;
};

class TFakeClientSocket : public TClientSocket {
public:
  TFakeClientSocket();
  ~TFakeClientSocket() override;
  bool Connected() const override { return Stream.IsConnected; }
  void SendText(std::string_view text) override { Stream.Send(text); }
  void SendTexts(std::span<const std::string_view> texts) override { Stream.Sends(texts); }
  void SendShared(const TSharedText& text) override { Stream.SendShared(text); }
  std::string_view ReceiveText() override { return Stream.Incoming; }
  void Close() override;
  void Open() override;
  bool Active() const override { return State != TDialState::Idle; }
  TDialState DialState() const override { return State; }
  void Abandon() override;
  TPeerAddress PeerAddress() const override { return Dialled; }
  void SetKeepAlive(const TKeepAlive& settings) override { Stream.KeepAlive = settings; }
  void SetMaxUnsent(std::size_t bytes) override { Stream.MaxUnsent = bytes; }

  bool Pending() const { return State == TDialState::Resolving || State == TDialState::Connecting; }

  // Script, for a pending attempt. Open dials a dotted address at once
  // (Connecting); any other name starts a lookup (Resolving), which ends
  // with Resolve or FailResolve; CompleteConnect and RefuseConnect end the
  // lookup first when it still runs. A name resolves through World().Hosts;
  // any other name resolves to zeros.
  void Resolve();
  void CompleteConnect();
  void RefuseConnect(int errorCode = 111);
  void FailResolve();
  // Script, for an established connection.
  void Inject(std::string_view bytes) { Stream.Inject(bytes); }
  void FailNextSend() { Stream.FailNext = true; }
  void PeerClose() { Stream.PeerDrop(); }
  std::string TakeSent() { return Stream.TakeSent(); }

  TDialState State = TDialState::Idle;
  bool LookupAbandoned = false; // Abandon came while the lookup ran
  TPeerAddress Dialled;         // the address of the last attempt dialled
  int Attempts = 0;             // calls of Open that started an attempt
  std::string DialledHost;      // Host and Port handed to the last attempt
  int DialledPort = 0;
  TFakeStream Stream;
};

class TFakeTimer : public TTimer {
public:
  TFakeTimer();
  ~TFakeTimer() override;
  void SetInterval(unsigned milliseconds) override { Interval = milliseconds; }
  void SetEnabled(bool enabled) override { IsEnabled = enabled; }
  bool Enabled() const override { return IsEnabled; }

  // Script: one tick; does nothing while disabled.
  void Fire();

  unsigned Interval = 1000;
  bool IsEnabled = false;
};

// Everything the fake platform has made and the system facts it reports.
// Reset between tests.
struct TFakeWorld {
  std::vector<TFakeServerSocket*> Listeners;
  std::vector<TFakeClientSocket*> Dialers;
  std::vector<TFakeTimer*> Timers;
  std::vector<int> TakenPorts; // Open on these fails as if in use
  TSystemTime Clock{2026, 12, 15, 9, 3, 7, 45};
  std::int64_t Monotonic = 1'000'000; // MonotonicMilliseconds; tests step it
  std::string HostName = "testhost";
  // What each name resolves to, in order; a name not here resolves to none.
  std::map<std::string, std::vector<TIPv4Address>> Hosts{{"testhost", {{10, 0, 0, 5}}}};
  // InterfaceIPv4Addresses: the loopback interface's only, unless a test says.
  std::vector<TIPv4Address> Interfaces{{127, 0, 0, 1}};
  std::string ExecutableDir = "/nonexistent";
  std::size_t NodeMaxUnsent = NodeMaxUnsentBytes;         // tests lower it
  std::size_t NodeMaxLinkUnsent = NodeMaxLinkUnsentBytes; // and this one

  // The node's budgets, as the libuv platform keeps them.
  TSendBudget Budget;
  // The unsent bytes of the connected streams of that budget as it counts
  // them, each shared text once.
  std::size_t UnsentTotal(TSendClass c = TSendClass::Client);
  // Brings the budgets up to date with every stream's Unsent and with the
  // bounds above.
  void Recount();
  // Script: the loop's turn between events; the events of shed streams,
  // which wait for the end of the event in progress, are raised.
  void Settle();
  std::vector<TFakeStream*> ShedWaiting;
  int EventDepth = 0; // scripted events in progress

  // The open listener on that port, or nullptr.
  TFakeServerSocket* ListenerOn(int port) const;
  // Dialers in order of creation whose Host is that text.
  std::vector<TFakeClientSocket*> DialersTo(const std::string& host) const;
};

TFakeWorld& World();
void ResetWorld();

} // namespace platform::fake
