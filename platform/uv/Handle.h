// Ownership of libuv handles and requests. A handle outlives its owner: its
// memory is freed only by the close callback, so a late callback finds the
// box with Owner cleared instead of a destroyed object.
#pragma once

#include <uv.h>

#include <memory>

namespace platform::uv {

template <class THandle, class TOwner> struct THandleBox {
  THandle Handle{};
  TOwner* Owner = nullptr;

  template <class T> static THandleBox* From(T* handle) {
    return static_cast<THandleBox*>(handle->data);
  }
};

template <class T> uv_handle_t* AsHandle(T* handle) {
  return reinterpret_cast<uv_handle_t*>(handle);
}
template <class T> uv_stream_t* AsStream(T* handle) {
  return reinterpret_cast<uv_stream_t*>(handle);
}

// A box whose handle points back at it; the caller still runs uv_*_init.
template <class TBox> std::unique_ptr<TBox> NewBox() {
  auto box = std::make_unique<TBox>();
  box->Handle.data = box.get();
  return box;
}

// Cuts the box off its owner; libuv's handle now holds it, for FreeOnClose.
template <class TBox> uv_handle_t* Detach(std::unique_ptr<TBox> box) {
  if constexpr (requires { box->Owner; }) box->Owner = nullptr;
  uv_handle_t* handle = AsHandle(&box->Handle);
  handle->data = box.release();
  return handle;
}

// The close callback that frees a detached box.
template <class TBox> uv_close_cb FreeOnClose() {
  return [](uv_handle_t* closed) {
    const std::unique_ptr<TBox> owned(static_cast<TBox*>(closed->data));
  };
}

// Cuts the box off its owner and hands it to libuv until the close callback.
template <class TBox> void CloseHandle(std::unique_ptr<TBox> box) {
  if (!box) return;
  uv_close(Detach(std::move(box)), FreeOnClose<TBox>());
}

// A request travels as a heap object whose uv req points back at it: libuv
// holds it from submission to its callback, which takes it back.
template <class TRequest, class TUvRequest> std::unique_ptr<TRequest> Reclaim(TUvRequest* req) {
  return std::unique_ptr<TRequest>(static_cast<TRequest*>(req->data));
}

} // namespace platform::uv
