#include "platform/uv/Stream.h"

#include "platform/uv/Host.h"

#include <cstring>
#include <utility>
#include <vector>

namespace platform::uv {

namespace {

// Once this much of its own waits for a connection its write starts at once,
// not at the end of the pass: buffers stay small and the kernel has the bytes
// early. Shared texts take no buffer of the connection's: they wait for the
// end of the pass, where the loop spreads a broadcast of large ones over
// several passes.
constexpr std::size_t FlushFrom = 64 * 1024;

const char* KindName(TErrorEvent kind) {
  switch (kind) {
  case TErrorEvent::Send:
    return "send";
  case TErrorEvent::Receive:
    return "receive";
  case TErrorEvent::Connect:
    return "connect";
  case TErrorEvent::Disconnect:
    return "disconnect";
  case TErrorEvent::Accept:
    return "accept";
  case TErrorEvent::General:
    break;
  }
  return "socket operation";
}

} // namespace

const TStreamProfile& ProfileFor(TSendClass c) {
  // A client keeps a buffer of 128 KiB after a burst, one flushed at
  // FlushFrom grows to about twice that; a link carries the frames of many
  // senders at once, so it reads four times as much a pass, handing every
  // local receiver more frames per write, and keeps a larger buffer rather
  // than map and unmap a fresh one for every write.
  static const TStreamProfile client{TSendClass::Client, TPassBudget::MaxReadPerPass, 128 * 1024};
  static const TStreamProfile link{TSendClass::Link, 4 * TPassBudget::MaxReadPerPass, 8u << 20};
  return c == TSendClass::Client ? client : link;
}

TStream::TStream(TStreamOwner& owner, TSendClass c) : Owner(owner), Profile(ProfileFor(c)) {
  Pending.SetClass(c);
}

TStream::~TStream() { Shut(); }

std::unique_ptr<TTcpBox> NewTcp() {
  auto tcp = NewBox<TTcpBox>();
  uv_tcp_init(TLoop::Instance().Raw(), &tcp->Handle);
  tcp->Handle.data = tcp.get();
  return tcp;
}

int TStream::Attach(std::unique_ptr<TTcpBox> tcp) {
  tcp->Owner = this;
  uv_tcp_nodelay(&tcp->Handle, 1);
  if (const int rc = uv_read_start(AsStream(&tcp->Handle), OnAlloc, OnRead); rc < 0) {
    CloseHandle(std::move(tcp));
    return rc;
  }
  Tcp = std::move(tcp);
  ReadInPass = 0;
  TLoop::Instance().Budget().Join(*this, Profile.Class);
  ApplyKeepAlive();
  return 0;
}

void TStream::SetKeepAlive(const TKeepAlive& settings) {
  KeepAlive = settings;
  ApplyKeepAlive();
}

void TStream::ApplyKeepAlive() {
  if (!Tcp || !KeepAlive) return;
  if (const std::string failure = SetKeepAliveOptions(Tcp->Handle, *KeepAlive); !failure.empty()) {
    ReportSafely("cannot set a TCP keepalive option: " + failure);
  }
}

TPeerAddress TStream::PeerOfSocket() const {
  if (!Tcp) return {};
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (uv_tcp_getpeername(&Tcp->Handle, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      storage.ss_family != AF_INET) {
    return {};
  }
  sockaddr_in address{};
  std::memcpy(&address, &storage, sizeof address);
  return ToPeerAddress(address);
}

int TStream::Descriptor() const { return Tcp ? DescriptorNumber(Tcp->Handle) : -1; }

TPeerAddress ToPeerAddress(const sockaddr_in& address) {
  TPeerAddress peer;
  if (address.sin_family != AF_INET) return peer;
  const std::uint32_t ip = ntohl(address.sin_addr.s_addr);
  peer.Ip = {static_cast<std::uint8_t>(ip >> 24), static_cast<std::uint8_t>(ip >> 16),
             static_cast<std::uint8_t>(ip >> 8), static_cast<std::uint8_t>(ip)};
  peer.Port = ntohs(address.sin_port);
  return peer;
}

std::size_t TStream::OwnBytes() const {
  return Pending.OwnBytes() + InFlightOwn + (Spare ? Spare->Batch.OwnBytes() : 0);
}

void TStream::Recount() { TLoop::Instance().Budget().Count(*this, OwnBytes()); }

void TStream::GiveBackKept() {
  if (Pending.Empty()) Pending.Clear(0);
  if (Spare) Spare->Batch.Clear(0);
  Recount();
}

bool TStream::Admit(std::size_t bytes, std::size_t budgetBytes) {
  if (Unsent() + bytes > MaxUnsent) {
    Fail(TErrorEvent::Send, -UnsentBoundErrorCode);
    return false;
  }
  // Making room raises no event, but may shed this very stream.
  TLoop::Instance().Budget().MakeRoom(Profile.Class, budgetBytes);
  return Connected();
}

void TStream::Send(std::span<const std::string_view> texts) {
  std::size_t size = 0;
  for (std::string_view text : texts) size += text.size();
  if (!Connected() || size == 0 || !Admit(size, size)) return;
  const std::size_t own = Pending.OwnBytes();
  Pending.Append(texts, size);
  // Only a buffer that grew changes what the node counts.
  if (Pending.OwnBytes() != own) Recount();
  if (Pending.SharedBytes() > 0) SmallWaitsBehindShared = true;
  Queued();
}

void TStream::SendShared(const TSharedText& text) {
  if (!text) return;
  if (text->size() < SharedTextMinBytes) {
    const std::string_view small = *text;
    Send(std::span(&small, 1));
    return;
  }
  if (!Connected()) return;
  TSendBudget& budget = TLoop::Instance().Budget();
  const std::size_t size = TSendBudget::SharedSize(*text);
  // Held by another queue of its budget, it takes no more memory; unless the
  // room made for it shed every queue that held it.
  const bool held = budget.SharedHeld(*text, Profile.Class);
  if (!Admit(text->size(), held ? 0 : size)) return;
  if (held && !budget.SharedHeld(*text, Profile.Class)) {
    budget.MakeRoom(Profile.Class, size);
    if (!Connected()) return;
  }
  Pending.AppendShared(text);
  Queued();
}

void TStream::Queued() {
  // A write in flight picks the bytes up when it completes.
  if (InFlight != 0) return;
  TLoop& loop = TLoop::Instance();
  if (Pending.Size() - Pending.SharedBytes() < FlushFrom) {
    if (FlushSlot == TFlushQueue::NotQueued) FlushSlot = loop.Flushes().Add(*this);
    return;
  }
  if (FlushSlot != TFlushQueue::NotQueued) loop.Flushes().Remove(FlushSlot);
  FlushSlot = TFlushQueue::NotQueued;
  Flush();
}

void TStream::Shed() {
  if (!Tcp) return;
  uv_read_stop(AsStream(&Tcp->Handle));
  Forget();
  ShedTcp = std::move(Tcp);
  ShedSlot = TLoop::Instance().Unsent().RaiseLater(*this);
}

void TStream::RaiseShed() {
  ShedSlot = TUnsentBudget::NotWaiting;
  if (!ShedTcp) return;
  Tcp = std::move(ShedTcp);
  Fail(TErrorEvent::Send, -UnsentBudgetErrorCode);
}

bool TStream::Shut() {
  if (ShedSlot != TUnsentBudget::NotWaiting) TLoop::Instance().Unsent().ForgetRaise(ShedSlot);
  ShedSlot = TUnsentBudget::NotWaiting;
  if (ShedTcp) Tcp = std::move(ShedTcp);
  if (!Tcp) return false;
  Forget();
  uv_stream_t* stream = AsStream(&Tcp->Handle);
  // Bytes still queued in libuv are dropped at once, as ever; a handle with
  // none waits in the loop's close queue, so that each of a mass of ends
  // costs only its read and its events.
  if (uv_stream_get_write_queue_size(stream) != 0) {
    CloseHandle(std::move(Tcp));
    return true;
  }
  uv_read_stop(stream);
  TLoop::Instance().Closes().Add(Detach(std::move(Tcp)), FreeOnClose<TTcpBox>());
  return true;
}

void TStream::Forget() {
  TLoop& loop = TLoop::Instance();
  if (FlushSlot != TFlushQueue::NotQueued) loop.Flushes().Remove(FlushSlot);
  FlushSlot = TFlushQueue::NotQueued;
  if (ResumeSlot != TPassBudget::NotWaiting) loop.Passes().ForgetReadNextPass(ResumeSlot);
  ResumeSlot = TPassBudget::NotWaiting;
  ReadInPass = 0;
  Pending.Clear(0);
  Spare.reset();
  // A write in flight keeps its shared texts held until libuv gives it back;
  // its own buffer no longer counts.
  InFlight = 0;
  InFlightOwn = 0;
  loop.Budget().Leave(*this);
}

void TStream::FlushQueued() {
  FlushSlot = TFlushQueue::NotQueued;
  SmallWaitsBehindShared = false;
  Flush();
}

void TStream::Flush() {
  if (!Connected() || InFlight != 0 || Pending.Empty()) return;
  std::vector<uv_buf_t>& buffers = TLoop::Instance().WriteBuffers();
  Pending.Gather(0, buffers);
  int written =
      uv_try_write(AsStream(&Tcp->Handle), buffers.data(), static_cast<unsigned>(buffers.size()));
  if (written == UV_EAGAIN) written = 0;
  if (written < 0) {
    Fail(TErrorEvent::Send, written);
    return;
  }
  const auto count = static_cast<std::size_t>(written);
  if (count < Pending.Size()) {
    Write(count); // recounts, or fails
    return;
  }
  Pending.Clear(Profile.KeptBuffer);
  Recount();
}

void TStream::Write(std::size_t alreadyWritten) {
  std::unique_ptr<TWriteRequest> request =
      Spare ? std::move(Spare) : std::make_unique<TWriteRequest>();
  request->Req.data = request.get();
  request->Batch.SetClass(Profile.Class);
  // The batch goes with the write; Pending goes on in the spare's buffer.
  request->Batch.Swap(Pending);
  std::vector<uv_buf_t>& buffers = TLoop::Instance().WriteBuffers();
  request->Batch.Gather(alreadyWritten, buffers);
  if (const int rc = uv_write(&request->Req, AsStream(&Tcp->Handle), buffers.data(),
                              static_cast<unsigned>(buffers.size()), OnWrite);
      rc < 0) {
    Fail(TErrorEvent::Send, rc);
    return;
  }
  InFlight = request->Batch.Size() - alreadyWritten;
  InFlightOwn = request->Batch.OwnBytes();
  Recount();
  static_cast<void>(request.release()); // libuv holds it until OnWrite
}

void TStream::WriteDone(std::unique_ptr<TWriteRequest> request, int status) {
  InFlight = 0;
  InFlightOwn = 0;
  request->Batch.Clear(Profile.KeptBuffer);
  if (!Spare && Connected()) Spare = std::move(request);
  Recount();
  // A shed stream's events come from the loop.
  if (!Tcp) return;
  if (status < 0) {
    Fail(TErrorEvent::Send, status);
  } else {
    Flush();
  }
}

void TStream::CountRead(std::size_t bytes) {
  TLoop& loop = TLoop::Instance();
  if (ReadPass != loop.Passes().Number()) {
    ReadPass = loop.Passes().Number();
    ReadInPass = 0;
  }
  ReadInPass += bytes;
  if (!Connected() || ReadInPass < Profile.ReadPerPass || ResumeSlot != TPassBudget::NotWaiting)
    return;
  uv_read_stop(AsStream(&Tcp->Handle));
  ResumeSlot = loop.Passes().ReadNextPass(*this);
}

void TStream::ResumeReading() {
  ResumeSlot = TPassBudget::NotWaiting;
  ReadInPass = 0;
  if (!Connected()) return;
  if (const int rc = uv_read_start(AsStream(&Tcp->Handle), OnAlloc, OnRead); rc < 0) {
    Fail(TErrorEvent::Receive, rc);
  }
}

void TStream::Fail(TErrorEvent kind, int uvCode) {
  const TTcpBox* tcp = Tcp.get();
  if (!tcp) return;
  Owner.StreamError(kind, -uvCode);
  // The handler may have closed the connection or destroyed its owner; the
  // box outlives both until the loop's close phase.
  if (tcp->Owner == this) Owner.StreamEnded();
}

void TStream::Delivered(std::string_view data) {
  TLoop& loop = TLoop::Instance();
  loop.BeginRead(*this, data);
  Owner.StreamRead();
  loop.EndRead();
}

void TStream::OnAlloc(uv_handle_t*, std::size_t, uv_buf_t* buffer) {
  *buffer = TLoop::Instance().ReadBuffer();
}

void TStream::OnRead(uv_stream_t* handle, ssize_t count, const uv_buf_t* buffer) {
  Guarded([&] {
    const TTcpBox* box = TTcpBox::From(handle);
    TStream* stream = box->Owner;
    if (!stream) return;
    if (count > 0) {
      const auto bytes = static_cast<std::size_t>(count);
      stream->Delivered({buffer->base, bytes});
      // The handler may have closed the stream or destroyed its owner.
      if (box->Owner == stream) stream->CountRead(bytes);
    } else if (count == UV_EOF) {
      stream->Owner.StreamEnded();
      TLoop::Instance().Flushes().EventHandled();
    } else if (count < 0) {
      stream->Fail(TErrorEvent::Receive, static_cast<int>(count));
      TLoop::Instance().Flushes().EventHandled();
    }
  });
}

void TStream::OnWrite(uv_write_t* req, int status) {
  auto request = Reclaim<TWriteRequest>(req);
  Guarded([&] {
    // A closed handle cancels its writes; their owner no longer cares.
    if (TStream* stream = TTcpBox::From(req->handle)->Owner) {
      stream->WriteDone(std::move(request), status);
    }
  });
}

void RaiseError(const TSocketErrorEvent& handler, TConnection& connection, TErrorEvent kind,
                int errorCode, const std::string& where) {
  int code = errorCode;
  Raise(handler, connection, kind, code);
  if (code != 0) {
    ReportSafely(where + ": " + KindName(kind) + " failed: " + ErrorText(-code) + " (error " +
                 std::to_string(code) + ")");
  }
}

} // namespace platform::uv
