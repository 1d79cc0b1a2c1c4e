// The byte stream under every connection, accepted or dialled: reading into
// the loop's buffer a bounded amount a pass, gathering sends into one write,
// failing and closing.
#pragma once

#include "platform/Platform.h"
#include "platform/SendBudget.h"
#include "platform/uv/Handle.h"
#include "platform/uv/ProcessLoop.h"
#include "platform/uv/SendBatch.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::uv {

class TStream;
using TTcpBox = THandleBox<uv_tcp_t, TStream>;

// A handle initialised on the loop, not yet connected.
std::unique_ptr<TTcpBox> NewTcp();

// What a stream reports to the connection that owns it.
class TStreamOwner {
public:
  virtual void StreamRead() = 0;
  // Raises the error event; errorCode is a positive errno.
  virtual void StreamError(TErrorEvent kind, int errorCode) = 0;
  // Closes the connection, raising its disconnect event.
  virtual void StreamEnded() = 0;

protected:
  ~TStreamOwner() = default;
};

// What a connection's kind decides, chosen in one place: clients are many
// and carry little each, links are few and carry everything.
struct TStreamProfile {
  // The budget its unsent bytes count toward; a client's may be shed.
  TSendClass Class = TSendClass::Link;
  // The bytes it reads in one pass of the loop before waiting for the next.
  std::size_t ReadPerPass = 0;
  // The buffer capacity it keeps between writes.
  std::size_t KeptBuffer = 0;
};
const TStreamProfile& ProfileFor(TSendClass c);

class TStream final : private TSendHolder {
public:
  TStream(TStreamOwner& owner, TSendClass c);
  ~TStream();
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  // Takes over a connected handle and starts reading; on failure the handle
  // is closed and the libuv error returned.
  int Attach(std::unique_ptr<TTcpBox> tcp);
  // Not once shed, though the handle lasts until its events are raised.
  bool Connected() const { return Tcp != nullptr; }
  bool Attached() const { return Tcp != nullptr || ShedTcp != nullptr; }
  void Send(std::span<const std::string_view> texts);
  void SendShared(const TSharedText& text);
  void SetMaxUnsent(std::size_t bytes) { MaxUnsent = bytes; }
  // Kept for every later Attach, and applied now when connected.
  void SetKeepAlive(const TKeepAlive& settings);
  // The connected peer, read from the socket; zeros when not connected.
  TPeerAddress PeerOfSocket() const;
  // The socket's descriptor, or -1 when not connected.
  int Descriptor() const;
  std::string_view Received() const { return TLoop::Instance().ReadOf(*this); }
  // Closes the handle without any event, dropping unsent bytes; tells
  // whether it was connected or shed with its events still to come.
  bool Shut();
  // The loop's turn for the events of a shed stream: error, then disconnect.
  void RaiseShed();
  // The flush queue's turn for this stream.
  void FlushQueued();
  // The lengths of the shared texts not yet handed to libuv.
  std::size_t SharedPending() const { return Pending.SharedBytes(); }
  // A small text waits behind a shared one: this stream goes first among
  // those whose flush was put off.
  bool SmallBehindShared() const { return SmallWaitsBehindShared; }
  // The flush queue moved this stream to another slot.
  void FlushSlotMoved(std::size_t slot) { FlushSlot = slot; }
  // The loop's new pass, after this stream read its share of the last one.
  void ResumeReading();

private:
  struct TWriteRequest {
    uv_write_t Req{};
    TSendBatch Batch;
  };

  std::size_t Unsent() const { return Pending.Size() + InFlight; }
  // The budget's view of it.
  std::size_t UnsentBytes() const override { return Unsent(); }
  void GiveBackKept() override;
  void Shed() override;
  // Room for `bytes` more within this stream's bound and its budget; false
  // when the stream failed or was shed meanwhile.
  bool Admit(std::size_t bytes, std::size_t nodeBytes);
  // After a send: flushed at once when enough of its own bytes wait, else at
  // the end of the pass or when the write in flight completes.
  void Queued();
  void Flush();
  void Write(std::size_t alreadyWritten);
  void WriteDone(std::unique_ptr<TWriteRequest> request, int status);
  // Stops reading for the rest of the pass once its share is read.
  void CountRead(std::size_t bytes);
  // Raises the error event and then closes, unless the handler did.
  void Fail(TErrorEvent kind, int uvCode);
  void Delivered(std::string_view data);
  void ApplyKeepAlive();
  // Takes it off the loop's lists and its budget, dropping unsent bytes.
  void Forget();
  // The memory of its own buffers, spare included; shared texts are counted
  // by the budget.
  std::size_t OwnBytes() const;
  // Brings its budget's count up to date with this stream's buffers.
  void Recount();

  static void OnAlloc(uv_handle_t* handle, std::size_t suggested, uv_buf_t* buffer);
  static void OnRead(uv_stream_t* handle, ssize_t count, const uv_buf_t* buffer);
  static void OnWrite(uv_write_t* req, int status);

  TStreamOwner& Owner;
  const TStreamProfile Profile;
  std::unique_ptr<TTcpBox> Tcp;
  // The handle of a shed stream, closed once its events are raised.
  std::unique_ptr<TTcpBox> ShedTcp;
  // Bytes not yet handed to libuv; a write in flight holds its own batch,
  // which comes back as the spare for a later write.
  TSendBatch Pending;
  std::unique_ptr<TWriteRequest> Spare;
  std::size_t InFlight = 0;    // bytes of the write in flight, none when zero
  std::size_t InFlightOwn = 0; // the part of that in its own buffer
  std::size_t FlushSlot = TFlushQueue::NotQueued;
  bool SmallWaitsBehindShared = false;
  std::size_t MaxUnsent = MaxUnsentBytes;
  std::size_t ShedSlot = TUnsentBudget::NotWaiting;
  std::size_t ResumeSlot = TPassBudget::NotWaiting;
  std::uint64_t ReadPass = 0; // the loop pass the count below belongs to
  std::size_t ReadInPass = 0;
  std::optional<TKeepAlive> KeepAlive;
};

// Raises an error event and reports the error when the handler leaves the
// code set; `where` names the connection for that report.
// The IPv4 address and port in a socket address; zeros for any other family.
TPeerAddress ToPeerAddress(const sockaddr_in& address);

void RaiseError(const TSocketErrorEvent& handler, TConnection& connection, TErrorEvent kind,
                int errorCode, const std::string& where);

} // namespace platform::uv
