// Implementation of relay::FrameReader; included by Wire.h only.
#pragma once

namespace relay {

template <class THandler>
TFrameReaderResult FrameReader(std::string& Buffer, std::string_view Incoming,
                               const TFrameLimits& Limits, THandler&& Handler) {
  // Frames are cut from a view, so a read holding many frames costs one copy
  // of the unconsumed tail rather than one erase per frame. When nothing
  // waits in Buffer the incoming bytes are read in place.
  const bool inPlace = Buffer.empty();
  if (!inPlace) Buffer.append(Incoming);
  std::string_view data = inPlace ? Incoming : std::string_view(Buffer);
  std::size_t pos = 0;
  while (pos < data.size()) {
    const std::size_t nul = data.find(NUL, pos);
    if (nul == std::string_view::npos) break;
    const auto length = platform::TextToInt(data.substr(pos, nul - pos)).value_or(0);
    if (length <= 0) {
      Buffer.clear();
      return TFrameReaderResult::Done;
    }
    const auto payloadLength = static_cast<std::size_t>(length);
    // The whole frame counts too, so a long run of leading spaces cannot
    // stretch a frame past what the buffer may hold.
    if (payloadLength > Limits.MaxLength || nul + 1 - pos + payloadLength > Limits.MaxPending) {
      return TFrameReaderResult::TooLong;
    }
    if (data.size() - (nul + 1) < payloadLength) break;
    const std::size_t end = nul + 1 + payloadLength;
    const std::string_view frame = data.substr(pos, end - pos);
    const std::string_view payload = data.substr(nul + 1, payloadLength);
    pos = end;
    if (!Handler(frame, payload)) return TFrameReaderResult::Stopped;
  }
  const std::size_t rest = data.size() - pos;
  if (rest > Limits.MaxPending) return TFrameReaderResult::TooLong;
  if (inPlace) {
    Buffer.assign(data.substr(pos));
  } else {
    Buffer.erase(0, pos);
  }
  return TFrameReaderResult::Done;
}

} // namespace relay
