// The timer and the loop's signal handling.
#include "UvTestSupport.h"

#include "platform/Platform.h"
#include "platform/uv/Loop.h"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <stdexcept>

namespace uvtest {
namespace {

using TTimerTest = TUvTest;

TEST_F(TTimerTest, TicksUntilDisabledAndSurvivesAThrowingHandler) {
  auto timer = platform::NewTimer();
  EXPECT_FALSE(timer->Enabled());
  int ticks = 0;
  timer->OnTimer = [&] {
    if (++ticks == 2) throw std::runtime_error("tick two failed");
  };
  timer->SetInterval(5);
  timer->SetEnabled(true);
  timer->SetEnabled(true);
  EXPECT_TRUE(timer->Enabled());
  ASSERT_TRUE(RunUntil([&] { return ticks >= 4; }));
  ASSERT_EQ(Reports.size(), 1u);
  EXPECT_EQ(Reports[0], "tick two failed");

  timer->SetEnabled(false);
  const int stopped = ticks;
  RunFor(30ms);
  EXPECT_EQ(ticks, stopped);
}

TEST_F(TTimerTest, SignalHandlerRunsOnTheLoop) {
  // The handler lives as long as the loop, longer than this test.
  const auto calls = std::make_shared<int>(0);
  platform::uv::OnSignal(SIGUSR1, [calls] { ++*calls; });
  std::raise(SIGUSR1);
  EXPECT_EQ(*calls, 0);
  EXPECT_TRUE(RunUntil([&] { return *calls == 1; }));
}

} // namespace
} // namespace uvtest
