/*
 * Drives consolePrint with a fake loop, whose time is stepped by hand, and a sink that collects
 * the lines. The queue and window are shared by the whole process, so each test installs a scoped
 * sink, which also resets them.
 */
#include "client/src/core/platform/console_print.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/async/fake_event_loop.h"

namespace clientcore::platform {
namespace {

TEST(ConsolePrintTest, BurstBeyondTheWindowWaitsInOrderAndNothingIsLost) {
  base::async::FakeEventLoop loop;
  std::vector<std::string> printed;
  ScopedConsolePrintSink sink([&](std::string_view line) { printed.emplace_back(line); });

  // Each line costs 1 KiB with its newline: twelve fit in one window.
  const std::string body(1023, 'x');
  // The digit replaces the first character, keeping the length at 1023, and lets the order be
  // checked below.
  for (int i = 0; i < 30; ++i) consolePrint(std::to_string(i % 10) + body.substr(1));
  EXPECT_EQ(printed.size(), 12u) << "the first window's budget goes out at once";

  loop.advance(std::chrono::milliseconds(999));
  EXPECT_EQ(printed.size(), 12u) << "nothing more before the window ends";
  loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(printed.size(), 24u);
  consolePrint("late");
  EXPECT_EQ(printed.size(), 24u) << "a new line queues behind the waiting ones";
  loop.advance(std::chrono::seconds(1));
  // The 24 already printed, the six still waiting and "late" make 31.
  ASSERT_EQ(printed.size(), 31u);
  for (size_t i = 0; i < 30; ++i) EXPECT_EQ(printed[i][0], static_cast<char>('0' + i % 10)) << i;
  EXPECT_EQ(printed.back(), "late");
}

TEST(ConsolePrintTest, OversizedLineGoesOutAloneAndShortLinesPassAtOnce) {
  base::async::FakeEventLoop loop;
  std::vector<std::string> printed;
  ScopedConsolePrintSink sink([&](std::string_view line) { printed.emplace_back(line); });

  consolePrint("[CONNECT] first");
  consolePrint(std::string(20000, 'y'));
  // The first line costs 16 bytes, and 16 + 20001 exceeds 12288, so the long one waits.
  EXPECT_EQ(printed.size(), 1u) << "the window already holds a line";
  loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(printed.size(), 2u) << "a line larger than a window still goes out in a fresh one";
  consolePrint("[CONNECT] after");
  // The long line has overspent the new window, so even a short line must wait for the next.
  EXPECT_EQ(printed.size(), 2u);
  loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(printed.back(), "[CONNECT] after");
}

TEST(ConsolePrintTest, WithoutALoopOrAfterItsEndQueuedLinesGoOutAtOnce) {
  std::vector<std::string> printed;
  ScopedConsolePrintSink sink([&](std::string_view line) { printed.emplace_back(line); });
  {
    base::async::FakeEventLoop loop;
    for (int i = 0; i < 20; ++i) consolePrint(std::string(1023, 'z'));
    EXPECT_EQ(printed.size(), 12u);
  }
  consolePrint("after the loop");
  // Twelve printed earlier, the eight stranded when their loop ended, and this one.
  ASSERT_EQ(printed.size(), 21u);
  EXPECT_EQ(printed.back(), "after the loop");
}

}  // namespace
}  // namespace clientcore::platform
