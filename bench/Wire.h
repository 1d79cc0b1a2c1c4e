// The bytes the benchmark sends: message bodies that carry a send stamp and a
// sequence number, names, the frames that register a connection, and the
// server-link frames of a peer that has logged in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// Every body is 32 bytes: 16 hex digits of the send stamp (0: none), 16 of a
// sequence number. Hex keeps NUL out of it, so it ends every payload intact.
inline constexpr std::size_t BodySize = 32;

std::string Body(std::uint64_t stampNs, std::uint64_t sequence);
// The stamp of the body that ends the payload; 0 when there is none.
std::uint64_t StampOf(std::string_view payload);

// prefix then the index in `digits` decimal digits: "r0042".
std::string NameOf(char prefix, std::size_t index, int digits = 4);

// What a client sends first to the relay server: its name, then a message to
// itself, whose one delivery back proves the server has handled both.
std::string ServerHello(std::string_view name);
// What a connection sends first to the bench's forwarder, which sends it
// back: its role ('S' sends, 'R' receives) and index.
std::string ForwarderHello(char role, std::size_t index);

// A frame whose body is its last BodySize bytes but `tail` (a protocol's line
// end), copied many times over with a fresh body each time.
class TFrameTemplate {
public:
  explicit TFrameTemplate(std::string frame, std::size_t tail = 0);
  std::size_t Size() const { return Bytes.size(); }
  // Appends count frames stamped stampNs, numbered from sequence on (which
  // is advanced past them).
  void Append(std::string& out, std::size_t count, std::uint64_t stampNs,
              std::uint64_t& sequence) const;
  // count frames with the body of the template as it is.
  std::string Repeated(std::size_t count) const;

private:
  std::string Bytes;
  std::size_t BodyAt = 0;
};

} // namespace bench
