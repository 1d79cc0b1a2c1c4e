// Sending one text to many connections when any send may end connections,
// and erase their records, inside the call (Platform.h): the targets are
// taken before the first send, and each is skipped once it is gone. Every
// fan-out of the relay core goes through here: a client broadcast, and a
// frame to the server links.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace relay {

// A text for a fan-out. With Shared, the sends hold that one copy (Text is
// *Shared); without, Text need only outlive the fan-out, and each send
// copies it.
struct TFanOutText {
  std::string_view Text;
  platform::TSharedText Shared;
};

// The frame whose payload is fields joined by NUL, for a fan-out: a frame
// that may reach SharedTextMinBytes is a text of its own, made here and
// never written again, that the sends share; a shorter one is written into
// buffer, reusing its storage, as the sends copy it anyway. Valid until
// buffer is next written.
TFanOutText FanOutFrame(std::string& buffer, std::initializer_list<std::string_view> fields);

// A target that is a connection alone.
struct TSnapshotTarget {
  platform::TConnection* Socket;
};

// Owned by the one who fans out; refers to the connections of its targets
// only during Send, never owning them. TTarget has a member Socket
// (platform::TConnection*) and whatever else tells whether the target is
// still there. The scratch is kept, so that a fan-out allocates nothing once
// it has grown, and taken out for the walk, so that a fan-out that a send
// might start would find it empty, never changed under this one. Loop thread
// only.
template <class TTarget = TSnapshotTarget> class TSnapshotSend {
public:
  // 1. collect(targets) appends, to an empty vector, the targets as they
  //    are now;
  // 2. each of them, in that order, for which isLive(target) still holds
  //    and whose connection is still connected, is sent the text.
  // A text without a shared copy goes as it is to one target, or to any
  // number when shorter than SharedTextMinBytes; otherwise the targets
  // share one copy, made here.
  template <class TCollect, class TIsLive>
  void Send(const TFanOutText& text, TCollect&& collect, TIsLive&& isLive) {
    std::vector<TTarget> targets = std::move(Scratch);
    targets.clear();
    collect(targets);
    if (!targets.empty()) SendTo(targets, text, isLive);
    targets.clear();
    Scratch = std::move(targets);
  }
  // The same for targets that are there as long as they are connected.
  template <class TCollect> void Send(const TFanOutText& text, TCollect&& collect) {
    Send(text, collect, [](const TTarget&) { return true; });
  }

private:
  template <class TIsLive>
  static void SendTo(const std::vector<TTarget>& targets, const TFanOutText& text,
                     TIsLive& isLive) {
    if (!text.Shared && (targets.size() == 1 || text.Text.size() < platform::SharedTextMinBytes)) {
      for (const TTarget& target : targets) {
        if (isLive(target) && target.Socket->Connected()) target.Socket->SendText(text.Text);
      }
      return;
    }
    const platform::TSharedText made =
        text.Shared ? nullptr : std::make_shared<const std::string>(text.Text);
    const platform::TSharedText& shared = text.Shared ? text.Shared : made;
    for (const TTarget& target : targets) {
      if (isLive(target) && target.Socket->Connected()) target.Socket->SendShared(shared);
    }
  }

  std::vector<TTarget> Scratch;
};

} // namespace relay
