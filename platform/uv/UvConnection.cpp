#include "platform/uv/UvConnection.h"

#include "platform/uv/Host.h"

#include <cstring>
#include <utility>

namespace platform::uv {

namespace {

// A buffer this large after a burst is given back rather than kept idle.
constexpr std::size_t KeptCapacity = 64 * 1024;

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

struct TStream::TWriteRequest {
  uv_write_t Req{};
  std::string Data;
};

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

void TStream::MakeSheddable() {
  if (Tcp && SheddableSlot == TLoop::NotMarked)
    SheddableSlot = TLoop::Instance().AddSheddable(*this);
}

std::size_t TStream::HeldBytes() const {
  // An empty string's own capacity lives inside the object.
  const std::size_t pending =
      Pending.capacity() > std::string().capacity() ? Pending.capacity() : 0;
  return pending + InFlightHeld;
}

void TStream::Recount() {
  TLoop& loop = TLoop::Instance();
  loop.RemoveUnsent(Counted);
  Counted = HeldBytes();
  loop.AddUnsent(Counted);
}

void TStream::Send(std::string_view text) {
  if (!Tcp || text.empty()) return;
  if (Unsent() + text.size() > MaxUnsent) {
    Fail(TErrorEvent::Send, UV_ENOBUFS);
    return;
  }
  // Making room may fail other connections, and through their handlers
  // close this one.
  if (!TLoop::Instance().MakeRoom(text.size(), *this) || !Tcp) return;
  Pending.append(text);
  Recount();
  // A write in flight picks the bytes up when it completes.
  if (InFlight == 0 && MarkSlot == TLoop::NotMarked) MarkSlot = TLoop::Instance().Mark(*this);
}

bool TStream::Shut() {
  if (!Tcp) return false;
  if (MarkSlot != TLoop::NotMarked) TLoop::Instance().Unmark(MarkSlot);
  MarkSlot = TLoop::NotMarked;
  if (SheddableSlot != TLoop::NotMarked) TLoop::Instance().RemoveSheddable(SheddableSlot);
  SheddableSlot = TLoop::NotMarked;
  std::string().swap(Pending);
  InFlight = 0;
  InFlightHeld = 0;
  Recount();
  CloseHandle(std::move(Tcp));
  return true;
}

void TStream::FlushMarked() {
  MarkSlot = TLoop::NotMarked;
  Flush();
}

void TStream::Flush() {
  if (!Tcp || InFlight != 0 || Pending.empty()) return;
  const uv_buf_t buffer = uv_buf_init(Pending.data(), static_cast<unsigned>(Pending.size()));
  int written = uv_try_write(AsStream(&Tcp->Handle), &buffer, 1);
  if (written == UV_EAGAIN) written = 0;
  if (written < 0) {
    Fail(TErrorEvent::Send, written);
    return;
  }
  const auto count = static_cast<std::size_t>(written);
  if (count < Pending.size()) {
    Write(count); // recounts, or fails
    return;
  }
  if (Pending.capacity() > KeptCapacity) {
    std::string().swap(Pending);
  } else {
    Pending.clear();
  }
  Recount();
}

void TStream::Write(std::size_t alreadyWritten) {
  auto request = std::make_unique<TWriteRequest>();
  request->Req.data = request.get();
  request->Data = std::exchange(Pending, std::string());
  const std::size_t left = request->Data.size() - alreadyWritten;
  const uv_buf_t buffer =
      uv_buf_init(request->Data.data() + alreadyWritten, static_cast<unsigned>(left));
  if (const int rc = uv_write(&request->Req, AsStream(&Tcp->Handle), &buffer, 1, OnWrite); rc < 0) {
    Fail(TErrorEvent::Send, rc);
    return;
  }
  InFlight = left;
  InFlightHeld = request->Data.capacity();
  Recount();
  static_cast<void>(request.release()); // libuv holds it until OnWrite
}

void TStream::WriteDone(int status) {
  InFlight = 0;
  InFlightHeld = 0;
  Recount();
  if (status < 0) {
    Fail(TErrorEvent::Send, status);
  } else {
    Flush();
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
    TStream* stream = TTcpBox::From(handle)->Owner;
    if (!stream) return;
    if (count > 0) {
      stream->Delivered({buffer->base, static_cast<std::size_t>(count)});
    } else if (count == UV_EOF) {
      stream->Owner.StreamEnded();
    } else if (count < 0) {
      stream->Fail(TErrorEvent::Receive, static_cast<int>(count));
    }
  });
}

void TStream::OnWrite(uv_write_t* req, int status) {
  const auto request = Reclaim<TWriteRequest>(req);
  Guarded([&] {
    // A closed handle cancels its writes; their owner no longer cares.
    if (TStream* stream = TTcpBox::From(req->handle)->Owner) stream->WriteDone(status);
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
