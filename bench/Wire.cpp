#include "bench/Wire.h"

#include "tests/support/Frames.h"
#include "tests/support/Registration.h"

#include <array>
#include <cstring>

namespace bench {
namespace {

constexpr std::size_t StampDigits = 16;

// Two hex digits for every byte value: a body costs the bench eight table
// reads a number, not sixteen shifts.
constexpr std::array<std::array<char, 2>, 256> HexPairs = [] {
  constexpr char Digits[] = "0123456789abcdef";
  std::array<std::array<char, 2>, 256> pairs{};
  for (std::size_t b = 0; b < pairs.size(); ++b) pairs[b] = {Digits[b >> 4], Digits[b & 0xf]};
  return pairs;
}();

void WriteHex(char* at, std::uint64_t value) {
  for (std::size_t i = StampDigits; i > 0; i -= 2, value >>= 8)
    std::memcpy(at + i - 2, HexPairs[value & 0xff].data(), 2);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void WriteBody(char* at, std::uint64_t stampNs, std::uint64_t sequence) {
  WriteHex(at, stampNs);
  WriteHex(at + StampDigits, sequence);
}

} // namespace

std::string Body(std::uint64_t stampNs, std::uint64_t sequence) {
  std::string body(BodySize, '0');
  WriteBody(body.data(), stampNs, sequence);
  return body;
}

std::uint64_t StampOf(std::string_view payload) {
  if (payload.size() < BodySize) return 0;
  const std::string_view digits = payload.substr(payload.size() - BodySize, StampDigits);
  std::uint64_t stamp = 0;
  for (char c : digits) {
    const int value = HexValue(c);
    if (value < 0) return 0;
    stamp = (stamp << 4) | static_cast<std::uint64_t>(value);
  }
  return stamp;
}

std::string NameOf(char prefix, std::size_t index, int digits) {
  std::string number = std::to_string(index);
  if (number.size() < static_cast<std::size_t>(digits))
    number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
  return prefix + number;
}

std::string ServerHello(std::string_view name) {
  return testsupport::RegisterFrames(name, Body(0, 0));
}

std::string ForwarderHello(char role, std::size_t index) {
  return testsupport::Frame(role + std::to_string(index));
}

TFrameTemplate::TFrameTemplate(std::string frame, std::size_t tail)
    : Bytes(std::move(frame)), BodyAt(Bytes.size() - tail - BodySize) {}

void TFrameTemplate::Append(std::string& out, std::size_t count, std::uint64_t stampNs,
                            std::uint64_t& sequence) const {
  const std::size_t start = out.size();
  out.resize(start + count * Bytes.size());
  char* at = out.data() + start;
  std::array<char, StampDigits> stamp{};
  WriteHex(stamp.data(), stampNs);
  for (std::size_t i = 0; i < count; ++i, at += Bytes.size()) {
    std::memcpy(at, Bytes.data(), Bytes.size());
    std::memcpy(at + BodyAt, stamp.data(), stamp.size());
    WriteHex(at + BodyAt + StampDigits, sequence++);
  }
}

std::string TFrameTemplate::Repeated(std::size_t count) const {
  std::string out;
  out.reserve(count * Bytes.size());
  for (std::size_t i = 0; i < count; ++i) out.append(Bytes);
  return out;
}

} // namespace bench
