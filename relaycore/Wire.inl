// Implementation of relay::TFrameCursor, inline as it runs for every frame;
// included by Wire.h only.
#pragma once

namespace relay {

inline TFrameCursor::TFrameCursor(std::string& buffer, std::string_view incoming,
                                  const TFrameLimits& limits)
    : Buffer(buffer), Limits(limits), InPlace(buffer.empty()) {
  // Frames are cut from a view, so a read holding many frames costs one copy
  // of the unconsumed tail rather than one erase per frame. When nothing
  // waits in Buffer the incoming bytes are read in place.
  if (!InPlace) Buffer.append(incoming);
  Data = InPlace ? incoming : std::string_view(Buffer);
}

inline TFrameCursor::TCut TFrameCursor::CutAt(std::size_t pos) const {
  if (pos >= Data.size()) return {TCutStatus::Incomplete, {}, {}};
  const std::size_t nul = FindDelimiter(Data, NUL, pos);
  if (nul == std::string_view::npos) return {TCutStatus::Incomplete, {}, {}};
  const auto length = platform::TextToInt(Data.substr(pos, nul - pos)).value_or(0);
  if (length <= 0) return {TCutStatus::BadLength, {}, {}};
  const auto payloadLength = static_cast<std::size_t>(length);
  // The whole frame counts too, so a long run of leading spaces cannot
  // stretch a frame past what the buffer may hold.
  if (payloadLength > Limits.MaxLength || nul + 1 - pos + payloadLength > Limits.MaxPending) {
    return {TCutStatus::TooLong, {}, {}};
  }
  if (Data.size() - (nul + 1) < payloadLength) return {TCutStatus::Incomplete, {}, {}};
  const std::size_t end = nul + 1 + payloadLength;
  // Both lie within Data, as checked above.
  return {TCutStatus::Frame, std::string_view(Data.data() + pos, end - pos),
          std::string_view(Data.data() + nul + 1, payloadLength), end};
}

inline bool TFrameCursor::Next() {
  if (!FollowingCut) Following = CutAt(Current.End);
  FollowingCut = false;
  if (Following.Status != TCutStatus::Frame) return false;
  Current = Following;
  return true;
}

inline std::string_view TFrameCursor::PeekPayload() {
  if (!FollowingCut) {
    Following = CutAt(Current.End);
    FollowingCut = true;
  }
  return Following.Status == TCutStatus::Frame ? Following.Payload : std::string_view();
}

inline TFrameReaderResult TFrameCursor::Finish() {
  // Following is the cut that ended the frames.
  assert(Following.Status != TCutStatus::Frame);
  if (Following.Status == TCutStatus::BadLength) {
    Buffer.clear();
    return TFrameReaderResult::Done;
  }
  if (Following.Status == TCutStatus::TooLong) return TFrameReaderResult::TooLong;
  const std::size_t pos = Current.End;
  if (Data.size() - pos > Limits.MaxPending) return TFrameReaderResult::TooLong;
  if (InPlace) {
    Buffer.assign(Data.substr(pos));
  } else {
    Buffer.erase(0, pos);
  }
  // Frames cut from a long buffer leave its storage behind: what is more than
  // twice the rest goes back, so that a connection holds about what waits.
  if (Buffer.capacity() > 2 * Buffer.size() + SpareBufferBytes) Buffer.shrink_to_fit();
  return TFrameReaderResult::Done;
}

} // namespace relay
