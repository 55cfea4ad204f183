/*
 * Drives prevent_sleep against a fake logind that records each inhibitor request as what, who, why
 * and mode, and reports whether a numbered lock is held. The tests cover the plain block lock, the
 * delay lock that a handler adds, how that delay lock is released and retaken across a sleep, and
 * the empty result when logind refuses or the system bus cannot be reached.
 */
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/sleep_guard.h"
#include "support/eventually.h"
#include "support/fake_logind.h"
#include "support/temp_home.h"

namespace corvalen::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeLogind;
using testing::LogindAnswer;

TEST(SleepGuard, HoldsALogindSleepAndIdleLockUntilDestroyed) {
  FakeLogind logind;
  std::optional<SleepGuard> guard = prevent_sleep();
  ASSERT_TRUE(guard);
  EXPECT_EQ(logind.requests(), (std::vector<FakeLogind::Request>{{"sleep:idle", "Corvalen", "회의 녹음", "block"}}));
  EXPECT_TRUE(logind.held(0, 200ms));

  // Moving the lock out and destroying the moved-from guard must keep lock 0; only the end of the
  // last owner releases it.
  SleepGuard moved = std::move(*guard);
  guard.reset();
  EXPECT_TRUE(logind.held(0, 200ms));
  { SleepGuard released = std::move(moved); }
  EXPECT_FALSE(logind.held(0, 5000ms));
}

TEST(SleepGuard, WithAHandlerHoldsADelayLockThatASleepReleasesAfterTheHandlerAndAWakeRetakes) {
  FakeLogind logind;
  std::mutex mutex;
  std::vector<std::string> calls;
  // The handler may run while the test reads the list, so both take the mutex. It checks the
  // newest request: index 1 before the sleep, and index 2 after the wake once the retaken lock is
  // recorded.
  std::optional<SleepGuard> guard = prevent_sleep([&](bool going_to_sleep) {
    std::lock_guard lock(mutex);
    // The newest delay lock is held while the handler works: before a sleep
    // it is let go only afterwards, after a wake it is taken first.
    const bool held = logind.held(logind.requests().size() - 1);
    calls.push_back(fmt::format("{} {}", going_to_sleep ? "sleep" : "wake", held ? "held" : "free"));
  });
  ASSERT_TRUE(guard);
  EXPECT_EQ(logind.requests(), (std::vector<FakeLogind::Request>{{"sleep:idle", "Corvalen", "회의 녹음", "block"},
                                                                 {"sleep", "Corvalen", "회의 녹음", "delay"}}));
  EXPECT_TRUE(logind.held(1, 200ms));

  logind.prepare_for_sleep(true);
  EXPECT_FALSE(logind.held(1, 5000ms));
  // The block lock stays through the sleep; only the delay lock is given up.
  EXPECT_TRUE(logind.held(0));
  logind.prepare_for_sleep(false);
  auto seen = [&] {
    std::lock_guard lock(mutex);
    return calls;
  };
  EXPECT_TRUE(support::eventually([&] { return seen().size() == 2; }));
  EXPECT_EQ(seen(), (std::vector<std::string>{"sleep held", "wake held"}));
  // Waking adds exactly one new request, a fresh delay lock, rather than reusing lock 1.
  ASSERT_EQ(logind.requests().size(), 3u);
  EXPECT_EQ(logind.requests()[2].mode, "delay");
  EXPECT_TRUE(logind.held(2, 200ms));

  guard.reset();
  EXPECT_FALSE(logind.held(0, 5000ms));
  EXPECT_FALSE(logind.held(2, 5000ms));
}

TEST(SleepGuard, RefusalOrNoLogindOrNoBusGivesNothing) {
  {
    FakeLogind logind(LogindAnswer::Refuse);
    EXPECT_FALSE(prevent_sleep());
    // A refused first lock ends the attempt, so no delay lock is asked for.
    EXPECT_EQ(logind.requests().size(), 1u);
  }
  TempHome home;
  // A bus address whose socket does not exist leaves no logind to ask.
  home.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
  EXPECT_FALSE(prevent_sleep());
}

}  // namespace
}  // namespace corvalen::platform
