// The wire format: frames ("<length>" NUL payload), the NUL-separated fields of
// a payload, the timestamp text of server frames, the protocol's limits on
// client and server frames, and the cursor that cuts complete frames out of
// a connection's receive buffer. Works on byte strings only.
#pragma once

#include "platform/Platform.h"
#include "platform/TextToInt.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace relay {

inline constexpr char NUL = '\0';

// Cuts the bytes before the first Delim off the front of Text into Token and
// drops the Delim too; without a Delim, Token takes all of Text.
void ExtractToken(std::string& Text, char Delim, std::string& Token);
// Where the first Delim at or after From is, or npos. Inline, as every frame
// looks for several: fields are mostly a few bytes long, and a plain scan
// finds their end before a call into memchr would; a long field is left to
// memchr.
inline std::size_t FindDelimiter(std::string_view Text, char Delim, std::size_t From = 0) {
  constexpr std::size_t ScannedBytes = 8;
  const std::size_t scanned = std::min(Text.size(), From + ScannedBytes);
  std::size_t at = From;
  while (at < scanned && Text[at] != Delim) ++at;
  if (at < scanned) return at;
  return scanned < Text.size() ? Text.find(Delim, scanned) : std::string_view::npos;
}
// The same over a view, for hot paths: the text is not moved.
inline void ExtractToken(std::string_view& Text, char Delim, std::string_view& Token) {
  const std::size_t found = FindDelimiter(Text, Delim);
  const std::size_t at = found == std::string_view::npos ? Text.size() : found;
  Token = Text.substr(0, at);
  Text.remove_prefix(at == Text.size() ? at : at + 1);
}
void ExtractToken(std::string_view& Text, char Delim, std::string& Token);

// The FORWARD command with the NUL that ends it, as it starts the rest of a
// client frame or a delivery.
inline constexpr std::string_view ForwardField("FORWARD\0", 8);

// How a frame starts: the decimal length of its payload and a NUL, then the
// payload's first field when it is FORWARD.
class TFrameHead {
public:
  // The length field at its longest: twenty digits and the NUL.
  static constexpr std::size_t MaxLengthBytes = 21;

  explicit TFrameHead(std::size_t PayloadLength) : Size(WriteLength(PayloadLength)) {}
  // The head of a delivery: a FORWARD frame whose body is BodyLength long.
  static TFrameHead Forward(std::size_t BodyLength) {
    TFrameHead head(ForwardField.size() + BodyLength);
    std::memcpy(head.Bytes + head.Size, ForwardField.data(), ForwardField.size());
    head.Size += ForwardField.size();
    return head;
  }
  std::string_view Text() const { return {Bytes, Size}; }

private:
  std::size_t WriteLength(std::size_t PayloadLength);

  char Bytes[MaxLengthBytes + ForwardField.size()];
  std::size_t Size;
};

// The decimal length of Payload, NUL, Payload.
std::string MakeFrame(std::string_view Payload);
// Writes into Out the frame whose payload is Fields joined by NUL, reusing
// Out's storage.
void AssignFrame(std::string& Out, std::initializer_list<std::string_view> Fields);

// The payload of a complete frame: what follows its first NUL.
inline std::string_view PayloadOf(std::string_view Frame) {
  return Frame.substr(Frame.find(NUL) + 1);
}

// The UTC time as "%4d%2d%2d%2d%2d%2d%3d": 17 bytes, space padded.
std::string FormatTimestamp(const platform::TSystemTime& Time);
// Of the current time. Inline, so that the wire unit itself needs no clock
// and links into tools that are no node.
inline std::string FormatTimestamp() { return FormatTimestamp(platform::NowUtc()); }

// Bounds on what one connection may make us hold.
struct TFrameLimits {
  std::size_t MaxLength;  // largest declared payload length accepted
  std::size_t MaxPending; // largest frame, and largest receive buffer without one
};

// The protocol's limits, which a node enforces and the client tool keeps to.
// The largest client payload accepted: a larger declared length closes the
// connection, as does a buffer this much plus a little without a frame.
inline constexpr std::size_t MaxClientFrameLength = 1u << 20;
inline constexpr TFrameLimits ClientFrameLimits{MaxClientFrameLength, MaxClientFrameLength + 64};
// Room for the server header around the largest client frame, so that every
// frame a client may send can cross the network.
inline constexpr std::size_t MaxServerHeaderLength = 256;
inline constexpr std::size_t MaxServerFrameLength =
    ClientFrameLimits.MaxPending + MaxServerHeaderLength;
inline constexpr TFrameLimits ServerFrameLimits{MaxServerFrameLength, MaxServerFrameLength + 64};

enum class TFrameReaderResult {
  Done,    // every complete frame was handled; the rest waits in the buffer
  Stopped, // ReadServerFrames' handler stopped the read: the buffer may no longer exist
  TooLong, // a limit was passed: the caller is to close the connection
};

// The complete frames of one read of a connection, handed out one at a time:
// the bytes just received, after what waited in its receive buffer. Those
// bytes (a ReceiveText) must outlive the cursor.
//
//   TFrameCursor frames(record.Buffer, socket.ReceiveText(), limits);
//   while (frames.Next()) {
//     ... frames.Frame(), frames.Payload(), perhaps frames.PeekPayload() ...
//     if (the record is gone) return;  // drop the cursor, no Finish
//   }
//   if (frames.Finish() == TFrameReaderResult::TooLong) socket.Close();
//
// Frame, Payload and PeekPayload are views into Incoming or into Buffer,
// valid until the caller first sends or closes: a failing send may end the
// connection and free the record that owns Buffer. Copy what must outlive
// that. Buffer is touched only by the constructor and Finish, so once its
// record may be gone the cursor is dropped without Finish.
class TFrameCursor {
public:
  TFrameCursor(std::string& buffer, std::string_view incoming, const TFrameLimits& limits);

  // Moves to the next complete frame; false when there is none.
  bool Next();
  // The frame Next moved to, whole, and its payload (never empty).
  std::string_view Frame() const { return Current.Frame; }
  std::string_view Payload() const { return Current.Payload; }
  // The payload of the frame after the current one, when that frame is
  // complete; else empty. Cuts it once: Next then moves to it at no cost.
  std::string_view PeekPayload();
  // Once Next has returned false: Done, with the bytes after the last frame
  // kept in Buffer, or with Buffer emptied when a length did not convert or
  // was 0 or less (what followed it is dropped); TooLong when a limit was
  // passed.
  TFrameReaderResult Finish();

private:
  enum class TCutStatus { Frame, Incomplete, BadLength, TooLong };
  struct TCut {
    TCutStatus Status = TCutStatus::Incomplete;
    std::string_view Frame;
    std::string_view Payload;
    std::size_t End = 0; // where the next frame begins
  };
  TCut CutAt(std::size_t pos) const;

  // Storage a receive buffer may keep beyond twice what it holds.
  static constexpr std::size_t SpareBufferBytes = 256;

  std::string& Buffer;
  const TFrameLimits Limits;
  const bool InPlace;    // nothing waited in Buffer: Data is Incoming itself
  std::string_view Data; // what is cut: Incoming, or Buffer with Incoming appended
  TCut Current;          // the frame handed out last; its End is where cutting goes on
  TCut Following;        // the cut after Current, once made
  bool FollowingCut = false;
};

} // namespace relay

#include "relaycore/Wire.inl"
