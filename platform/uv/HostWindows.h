// What a Windows host program needs of the libuv loop that libuv keeps to
// itself on that system.
#pragma once

namespace platform::uv {

// The loop's I/O completion port (a HANDLE), where every completion the loop
// waits for arrives. A host with a message loop of its own waits on it from
// another thread: libuv offers no descriptor to wait on there.
void* LoopCompletionPort();

} // namespace platform::uv
