// The thin platform layer the relay core is written against: listening and
// dialling TCP sockets, a timer, the clock, the host's identity and a channel
// for failures that escape an event. One implementation runs on libuv
// (platform/uv), one is scripted by unit tests (platform/fake); a program links
// exactly one of them.
//
// Threading: not thread safe. Every call and every event happens on the one
// loop thread, and each event runs to completion before the next.
//
// Re-entrancy, which callers must expect:
//  - TConnection::Close raises the disconnect event before it returns;
//  - a send that fails on its own connection's bound, or on the socket,
//    raises that connection's error event and then its disconnect event,
//    either inside SendText or later, from the loop;
//  - a send that would pass a node-wide budget (NodeMaxUnsentBytes,
//    NodeMaxLinkUnsentBytes) raises no event inside the call: the connection
//    it sheds, which may be the one sent to or the one whose event is in
//    progress, drops its unsent bytes at once, reads as not connected and
//    takes no more, and its error and disconnect events come once the event
//    in progress has returned. So every view handed to a send stays valid
//    for the whole call.
// A connection object stays valid until the event in progress has returned,
// even when it was closed during that event; after a disconnect event the
// caller must drop every reference to it.
#pragma once

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// What went wrong on a connection; the relay core does not look at it.
enum class TErrorEvent { General, Send, Receive, Connect, Disconnect, Accept };

// A text that does not change once made, so that many sends can hold one copy
// of it: a broadcast keeps one frame however many receive it.
using TSharedText = std::shared_ptr<const std::string>;
// A shared text at least this long is held by the connections that send it,
// not copied; a shorter one is copied as SendText copies. Below it a copy
// costs less than keeping count of the holders, and most frames of a chat
// are far shorter.
inline constexpr std::size_t SharedTextMinBytes = 8 * 1024;

// A connection's unsent bytes may not pass this unless SetMaxUnsent says
// otherwise; a send beyond it fails.
inline constexpr std::size_t MaxUnsentBytes = 16u << 20;
// The budgets of the unsent bytes of all clients together (the connections
// of ShedSlowest listeners) and of all other connections (server links),
// each counted as the memory that holds them (buffers as allocated, each
// shared text once): see TServerSocket::ShedSlowest.
inline constexpr std::size_t NodeMaxUnsentBytes = 1u << 30;
inline constexpr std::size_t NodeMaxLinkUnsentBytes = 1u << 30;
// The error codes of the Send error event of a connection closed for holding
// too many unsent bytes: past its own bound (ENOBUFS), or shed as the largest
// holder of a budget that was past (ENOMEM). The same numbers on every
// system, whatever codes the library underneath uses.
inline constexpr int UnsentBoundErrorCode = ENOBUFS;
inline constexpr int UnsentBudgetErrorCode = ENOMEM;

// A connection's peer: IPv4 address and port.
struct TPeerAddress {
  std::array<std::uint8_t, 4> Ip{};
  std::uint16_t Port = 0;
  std::string Text() const;   // "a.b.c.d:port"
  std::string IpText() const; // "a.b.c.d"
  bool operator==(const TPeerAddress&) const = default;
};

// TCP keepalive and user timeout, for links whose peer may vanish without FIN
// or RST. Zero leaves that option as the system has it.
struct TKeepAlive {
  unsigned IdleSeconds = 0;             // TCP_KEEPIDLE
  unsigned IntervalSeconds = 0;         // TCP_KEEPINTVL
  unsigned Probes = 0;                  // TCP_KEEPCNT
  unsigned UserTimeoutMilliseconds = 0; // TCP_USER_TIMEOUT
};

class TConnection {
public:
  virtual ~TConnection() = default;

  virtual bool Connected() const = 0;
  // Queues the whole text for sending, in order; never partly sent, never
  // dropped while the connection lives. Several texts handed over during one
  // event may leave in one write.
  virtual void SendText(std::string_view text) = 0;
  // As SendText for the texts joined into one. A platform may queue them
  // without joining them first; this default joins them.
  virtual void SendTexts(std::span<const std::string_view> texts) {
    std::string joined;
    for (std::string_view text : texts) joined.append(text);
    SendText(joined);
  }
  // As SendText, for a text that other sends may share; it counts against
  // this connection's bound at its full length. One of SharedTextMinBytes or
  // more counts once toward its budget (NodeMaxUnsentBytes or
  // NodeMaxLinkUnsentBytes) while any connection of that budget holds it
  // unsent.
  virtual void SendShared(const TSharedText& text) { SendText(*text); }
  // Every byte that arrived for the read event in progress; the view is valid
  // until that event returns, and empty outside a read event.
  virtual std::string_view ReceiveText() = 0;
  // Ends the connection; raises the disconnect event inside the call when it
  // was connected. Unsent bytes are dropped.
  virtual void Close() = 0;
  // The peer's address; for a dialling socket, the address dialled (zeros
  // while none).
  virtual TPeerAddress PeerAddress() const = 0;
  // Applies to this connection now; a dialling socket also applies it to
  // every later connection it makes.
  virtual void SetKeepAlive(const TKeepAlive& settings) = 0;
  // The bound on this connection's unsent bytes (default MaxUnsentBytes); a
  // send that would pass it fails inside the call (error event, then
  // disconnect event). A dialling socket keeps it across reconnects.
  virtual void SetMaxUnsent(std::size_t bytes) = 0;
};

using TSocketNotifyEvent = std::function<void(TConnection&)>;
// The handler sets the error code to 0 when it has dealt with the error;
// otherwise the platform reports it as an unhandled failure.
using TSocketErrorEvent = std::function<void(TConnection&, TErrorEvent, int& errorCode)>;

// A listening socket on all local IPv4 addresses. Owns the connections it
// accepts.
class TServerSocket {
public:
  virtual ~TServerSocket() = default;

  int Port = 0;
  TSocketNotifyEvent OnClientRead;
  TSocketNotifyEvent OnClientDisconnect;
  TSocketErrorEvent OnClientError;
  // Asked for each new connection before it joins the list of connections.
  // The handler may read the connection's PeerAddress and set its options;
  // false closes it at once, with no events. Without a handler, every
  // connection is taken.
  std::function<bool(TConnection&)> OnAccept;
  // Its connections are clients: their unsent bytes count toward
  // NodeMaxUnsentBytes, all others' toward NodeMaxLinkUnsentBytes. A send
  // that would pass its connection's budget first gives back the buffers
  // the connections of that budget keep with nothing unsent, then sheds the
  // one of them holding the most unsent bytes (dropped at once; error event
  // with UnsentBoundErrorCode, then disconnect event, after the event in
  // progress), and so on until the send fits or none of them holds any; the
  // send then goes ahead within its own connection's bound.
  bool ShedSlowest = false;

  // Starts listening on Port. Throws std::runtime_error
  // with a message naming the port when that fails.
  virtual void Open() = 0;
  // Stops listening and closes every connection, raising each one's
  // disconnect event.
  virtual void Close() = 0;
  virtual bool Active() const = 0;
  // The current connections in the order they were accepted.
  virtual std::size_t ActiveConnections() const = 0;
  virtual TConnection& Connections(std::size_t index) = 0;
};

enum class TDialState { Idle, Resolving, Connecting, Connected };

// A dialling socket. Owns its connection, which is the object itself.
class TClientSocket : public TConnection {
public:
  std::string Host; // a host name or a dotted IPv4 address
  int Port = 0;
  TSocketNotifyEvent OnConnect;
  TSocketNotifyEvent OnDisconnect;
  TSocketNotifyEvent OnRead;
  TSocketErrorEvent OnError;

  // Starts an attempt: a dotted address (a.b.c.d, nothing else) is dialled
  // at once, so that dials started in turn go out in turn; any other name is
  // resolved without blocking the loop, then dialled. Success raises
  // OnConnect, a refused or timed-out attempt OnError, always later, from
  // the loop, never inside Open; a name that does not resolve is reported
  // through ReportUnhandledError.
  // Does nothing while an attempt is pending or the connection is up.
  // Throws std::runtime_error at once when Host is empty.
  virtual void Open() = 0;
  // True while an attempt is pending or the connection is up.
  virtual bool Active() const = 0;
  virtual TDialState DialState() const = 0;
  // Gives up a pending TCP connect: the connect is cancelled and its handle
  // released, with no events. A name lookup still running cannot be
  // cancelled: Active() stays true (DialState Resolving) until it ends, and
  // then nothing is dialled; Open meanwhile starts no second lookup.
  virtual void Abandon() = 0;
};

class TTimer {
public:
  virtual ~TTimer() = default;

  std::function<void()> OnTimer;
  virtual void SetInterval(unsigned milliseconds) = 0;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool Enabled() const = 0;
};

struct TSystemTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
// Milliseconds since 1970-01-01 00:00 UTC, and back (proleptic Gregorian).
std::int64_t ToUnixMilliseconds(const TSystemTime& time);
TSystemTime FromUnixMilliseconds(std::int64_t milliseconds);

std::unique_ptr<TServerSocket> NewServerSocket();
std::unique_ptr<TClientSocket> NewClientSocket();
// A timer is created disabled, with an interval of 1000 ms.
std::unique_ptr<TTimer> NewTimer();

TSystemTime NowUtc();
// The same clock as milliseconds since 1970-01-01 00:00 UTC, without the
// calendar: what a stamp taken for every frame needs.
std::int64_t NowUnixMilliseconds();
// Milliseconds from an arbitrary start, never going back: for ages and
// deadlines, which must not follow a stepped wall clock.
std::int64_t MonotonicMilliseconds();
// The machine's host name, whole.
std::string ComputerName();
// An IPv4 address, first byte first, as it is written "a.b.c.d".
using TIPv4Address = std::array<std::uint8_t, 4>;
// Every IPv4 address the name resolves to, in the resolver's order; empty when
// it resolves to none. Blocks; for start-up only, never from inside an event.
std::vector<TIPv4Address> ResolveIPv4Addresses(const std::string& hostName);
// The IPv4 addresses of the machine's interfaces that are up, loopback ones
// included, in the system's order.
std::vector<TIPv4Address> InterfaceIPv4Addresses();
// Absolute path of the running executable.
std::string ExecutablePath();

// The channel for failures that escape an event. Each host program sets the
// handler; without one, failures go to standard error.
using TUnhandledErrorHandler = std::function<void(const std::string& message)>;
void SetUnhandledErrorHandler(TUnhandledErrorHandler handler);
void ReportUnhandledError(const std::string& message);

} // namespace platform
