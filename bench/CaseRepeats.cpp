// repeats: identical messages without a server. Drives the relay core's
// stamp maker and duplicate filter in this process, on the real clocks, for
// their cost a frame and the frames the repeat memory forgets before their
// minute.
#include "bench/Cases.h"

#include "bench/Clock.h"
#include "bench/Report.h"
#include "bench/Shapes.h"
#include "bench/Targets.h"
#include "relaycore/CServerMessage.h"
#include "tests/support/Frames.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {
namespace {

using namespace std::string_literals;

// The relay core's own clocks are read through the platform layer, as in
// the node.
double NsPerCall(std::uint64_t calls, std::uint64_t ns) {
  return static_cast<double>(ns) / static_cast<double>(calls);
}

void StampCost(std::uint64_t burst) {
  relay::TSendTimestamps stamps;
  const std::string frame = testsupport::ClientFrame("s0000", "FORWARD", "r0000", SameBody);
  std::size_t bytes = 0;
  const std::uint64_t start = NowNs();
  for (std::uint64_t k = 0; k < burst; ++k) bytes += stamps.Next(frame).size();
  const std::uint64_t took = NowNs() - start;
  PrintFigure({"(h) stamp of each of " + std::to_string(burst) + " identical frames",
               std::to_string(static_cast<int>(NsPerCall(burst, took))) + " ns/frame", "",
               std::nullopt, "", "stamp bytes " + std::to_string(bytes)});
}

void FilterUnderLoad(const TOptions& options) {
  relay::TServerMessageList filter;
  const std::string origin = "127.0.0.1/benchpeer";
  std::string payload = origin + '\0';
  const std::size_t head = payload.size();
  const std::uint64_t limit = options.Quick ? 1'500'000 : 12'000'000;
  const TDeadline cap(PhaseCapNs, "the filter under load");
  relay::TSendTimestamps stamps;
  std::uint64_t refused = 0;
  std::uint64_t n = 0;
  const std::uint64_t start = NowNs();
  for (; n < limit && !cap.Passed(); ++n) {
    const std::string& stamp = stamps.ClockPart();
    payload.resize(head);
    payload += stamp;
    payload += "\0FORWARD\0#"s;
    payload += std::to_string(n);
    if (!filter.IsNewMessage(origin, stamp, payload)) ++refused;
  }
  const double seconds = Seconds(NowNs() - start);
  const double rate = static_cast<double>(n) / seconds;
  PrintFigure({"(h) filter, distinct frames of one origin, as fast as it takes them",
               Rate(rate, "frames/s"), "", std::nullopt, "",
               std::to_string(n) + " frames in " + SecondsText(seconds) + "; memory of " +
                   std::to_string(relay::TRecentFrames::Capacity) + " frames covers " +
                   SecondsText(static_cast<double>(relay::TRecentFrames::Capacity) / rate)});
  PrintFigure({"(h) frames forgotten before their 60 s", std::to_string(filter.ForgottenEarly()),
               "", std::nullopt, "",
               std::to_string(refused) +
                   " distinct frames refused at or below the floor meanwhile (dropped, never "
                   "looped)"});
}

} // namespace

void RunRepeats(const TOptions& options) {
  PrintHeading("(h) the relay core in this process: stamps of identical frames, and the "
               "duplicate filter's repeat memory under a flood of distinct frames");
  for (const std::uint64_t burst : {std::uint64_t{10'000}, std::uint64_t{1'000'000}})
    StampCost(burst);
  FilterUnderLoad(options);
}

} // namespace bench
