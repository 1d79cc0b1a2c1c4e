// Implementation of relay::FrameReader; included by Wire.h only.
#pragma once

namespace relay {
namespace frame_reader {

enum class TCutStatus { Frame, Incomplete, BadLength, TooLong };

struct TCut {
  TCutStatus Status;
  std::string_view Frame;
  std::string_view Payload;
  std::size_t End = 0; // where the next frame begins
};

inline TCut CutAt(std::string_view data, std::size_t pos, const TFrameLimits& limits) {
  if (pos >= data.size()) return {TCutStatus::Incomplete, {}, {}};
  const std::size_t nul = FindDelimiter(data, NUL, pos);
  if (nul == std::string_view::npos) return {TCutStatus::Incomplete, {}, {}};
  const auto length = platform::TextToInt(data.substr(pos, nul - pos)).value_or(0);
  if (length <= 0) return {TCutStatus::BadLength, {}, {}};
  const auto payloadLength = static_cast<std::size_t>(length);
  // The whole frame counts too, so a long run of leading spaces cannot
  // stretch a frame past what the buffer may hold.
  if (payloadLength > limits.MaxLength || nul + 1 - pos + payloadLength > limits.MaxPending) {
    return {TCutStatus::TooLong, {}, {}};
  }
  if (data.size() - (nul + 1) < payloadLength) return {TCutStatus::Incomplete, {}, {}};
  const std::size_t end = nul + 1 + payloadLength;
  // Both lie within data, as checked above.
  return {TCutStatus::Frame, std::string_view(data.data() + pos, end - pos),
          std::string_view(data.data() + nul + 1, payloadLength), end};
}

} // namespace frame_reader

template <class THandler, class TAhead>
TFrameReaderResult FrameReader(std::string& Buffer, std::string_view Incoming,
                               const TFrameLimits& Limits, THandler&& Handler, TAhead&& Ahead) {
  using frame_reader::TCutStatus;
  // Frames are cut from a view, so a read holding many frames costs one copy
  // of the unconsumed tail rather than one erase per frame. When nothing
  // waits in Buffer the incoming bytes are read in place.
  const bool inPlace = Buffer.empty();
  if (!inPlace) Buffer.append(Incoming);
  std::string_view data = inPlace ? Incoming : std::string_view(Buffer);
  std::size_t pos = 0;
  // Each frame is cut one ahead of its handling, so Ahead sees it while the
  // one before is handled.
  frame_reader::TCut cut = frame_reader::CutAt(data, pos, Limits);
  while (cut.Status == TCutStatus::Frame) {
    const frame_reader::TCut next = frame_reader::CutAt(data, cut.End, Limits);
    if (next.Status == TCutStatus::Frame) Ahead(next.Payload);
    pos = cut.End;
    if (!Handler(cut.Frame, cut.Payload)) return TFrameReaderResult::Stopped;
    cut = next;
  }
  if (cut.Status == TCutStatus::BadLength) {
    Buffer.clear();
    return TFrameReaderResult::Done;
  }
  if (cut.Status == TCutStatus::TooLong) return TFrameReaderResult::TooLong;
  const std::size_t rest = data.size() - pos;
  if (rest > Limits.MaxPending) return TFrameReaderResult::TooLong;
  if (inPlace) {
    Buffer.assign(data.substr(pos));
  } else {
    Buffer.erase(0, pos);
  }
  return TFrameReaderResult::Done;
}

template <class THandler>
TFrameReaderResult FrameReader(std::string& Buffer, std::string_view Incoming,
                               const TFrameLimits& Limits, THandler&& Handler) {
  return FrameReader(Buffer, Incoming, Limits, std::forward<THandler>(Handler),
                     [](std::string_view) {});
}

} // namespace relay
