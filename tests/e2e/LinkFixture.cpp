#include "tests/e2e/LinkFixture.h"

namespace e2e {

std::vector<std::string> ReceiveFrames(TClient& client, std::size_t count,
                                       std::chrono::milliseconds timeout) {
  std::vector<std::string> frames;
  while (frames.size() < count) {
    std::optional<std::string> frame = client.ReceiveFrame(timeout);
    if (!frame) return frames;
    frames.push_back(std::move(*frame));
  }
  // Bounded, should the node keep sending.
  while (frames.size() < 2 * count + 10) {
    std::optional<std::string> extra = client.ReceiveFrame(LinkQuietPeriod);
    if (!extra) break;
    frames.push_back(std::move(*extra));
  }
  return frames;
}

void ExpectCleanStop(TNamedNode& node) {
  const std::optional<TExit> exit = node.Stop();
  ASSERT_TRUE(exit.has_value()) << node.Name() << " did not stop on SIGTERM";
  EXPECT_TRUE(exit->Clean()) << node.Name() << ": " << exit->Describe() << "\n" << node.Stderr();
  EXPECT_EQ(node.Stderr(), "") << node.Name() << " wrote to stderr";
}

} // namespace e2e
