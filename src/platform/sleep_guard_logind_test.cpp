#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/sleep_guard.h"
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

  SleepGuard moved = std::move(*guard);
  guard.reset();
  EXPECT_TRUE(logind.held(0, 200ms));
  { SleepGuard released = std::move(moved); }
  EXPECT_FALSE(logind.held(0, 5000ms));
}

TEST(SleepGuard, RefusalOrNoLogindOrNoBusGivesNothing) {
  {
    FakeLogind logind(LogindAnswer::Refuse);
    EXPECT_FALSE(prevent_sleep());
    EXPECT_EQ(logind.requests().size(), 1u);
  }
  TempHome home;
  home.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (home.root() / "no-bus").string());
  EXPECT_FALSE(prevent_sleep());
}

}  // namespace
}  // namespace corvalen::platform
