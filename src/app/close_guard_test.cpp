/*
 * Checks the close guard as a table: each mix of recording and processing against the close action
 * and whether exactly one close-blocked event goes out. It then checks the quit rule, where each
 * of the three conditions alone keeps the process alive.
 */
#include "app/close_guard.h"

#include <vector>

#include <gtest/gtest.h>

#include "core/bridge.h"
#include "support/recording_event_sink.h"

namespace corvalen::app {
namespace {

TEST(CloseGuard, ARecordingRefusesAProcessingRunHidesNothingCloses) {
  struct Case {
    const char* name;
    bool recording;
    bool processing;
    platform::CloseAction action;
    bool blocked;  // "close-blocked" emitted
  };
  const std::vector<Case> cases = {
      {"idle", false, false, platform::CloseAction::Allow, false},
      {"processing", false, true, platform::CloseAction::Hide, false},
      {"recording", true, false, platform::CloseAction::Prevent, true},
      {"recording while processing", true, true, platform::CloseAction::Prevent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sink per case, so events from earlier cases are not counted.
    RecordingEventSink events;
    EXPECT_EQ(guard_close(c.recording, c.processing, events), c.action);
    const auto emitted = events.events();
    EXPECT_EQ(emitted.size(), c.blocked ? 1u : 0u);
    // Guarded so front() is never read on an empty list when the count check failed.
    if (!emitted.empty()) {
      EXPECT_EQ(emitted.front().name, bridge::kEventCloseBlocked);
    }
  }
}

TEST(CloseGuard, AHiddenWindowEndsTheAppOnceNothingRuns) {
  EXPECT_TRUE(should_quit(false, false, false));
  EXPECT_FALSE(should_quit(true, false, false));  // shown again by a start
  EXPECT_FALSE(should_quit(false, false, true));  // a run goes on
  EXPECT_FALSE(should_quit(false, true, false));  // a recording started meanwhile
}

}  // namespace
}  // namespace corvalen::app
