#include "awareness/call_offers.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/recording_event_sink.h"

namespace corvalen::awareness {
namespace {

using namespace std::chrono_literals;
using support::eventually;

// The real runtime's timers with short delays: the offers must come from the
// timers alone, since nothing else happens after the capture starts.
class CallOffersTest : public ::testing::Test {
 protected:
  ~CallOffersTest() override { runtime_.reset(); }  // no timer outlives the offers

  void make(bool enabled = true) {
    offers_.emplace(*runtime_, events_, enabled, DetectorTimings{.start_after = 150ms, .end_after = 300ms});
  }

  // The kinds of the "offer" events so far, joined: "start,none".
  std::string kinds() const {
    std::string joined;
    for (const auto& event : events_.events()) {
      if (event.name != "offer") continue;
      if (!joined.empty()) joined += ",";
      joined += event.payload.at("kind").get<std::string>();
    }
    return joined;
  }

  static CaptureStream call(std::uint32_t id) { return {.id = id, .application = "Call"}; }

  std::optional<runtime::Runtime> runtime_{std::in_place};
  RecordingEventSink events_;
  std::optional<CallOffers> offers_;
};

TEST_F(CallOffersTest, StartOfferComesFromTheTimerAndADismissalHoldsUntilTheNextCapture) {
  make();
  offers_->capture_changed(call(7), true);
  offers_->capture_changed({.id = 8, .application = "Player", .monitor = true}, true);
  EXPECT_EQ(kinds(), "") << "nothing before the capture has lasted";

  ASSERT_TRUE(eventually([&] { return kinds() == "start"; })) << kinds();
  const json::Value shown = events_.events().back().payload;
  EXPECT_EQ(
      json::to_compact(shown),
      R"({"kind":"start","app":"Call","title":"회의를 녹음할까요?","body":"Call에서 마이크를 쓰고 있음","action":"녹음 시작"})");
  EXPECT_EQ(offers_->current_json(), shown);

  offers_->dismiss();
  EXPECT_EQ(kinds(), "start,none");
  EXPECT_FALSE(offers_->current());

  // The same capture session stays dismissed; a new one is offered again.
  offers_->capture_changed(call(9), true);
  offers_->capture_changed(call(7), false);
  offers_->capture_changed(call(9), false);
  offers_->capture_changed(call(10), true);
  ASSERT_TRUE(eventually([&] { return kinds() == "start,none,start"; })) << kinds();
}

// The listener (the desktop notification) hears the same changes as the
// page, in the same order, timers' changes included.
TEST_F(CallOffersTest, RecordingAnswersTheStartAndOffersTheEndAfterTheCallStops) {
  make();
  std::mutex heard_mutex;
  std::string heard;
  offers_->on_change([&](const std::optional<Offer>& offer) {
    std::lock_guard lock(heard_mutex);
    heard += std::string(heard.empty() ? "" : ",") + (offer ? kind_name(offer->kind) : "none");
  });
  const auto listened = [&] {
    std::lock_guard lock(heard_mutex);
    return heard;
  };
  offers_->capture_changed(call(1), true);
  ASSERT_TRUE(eventually([&] { return kinds() == "start"; })) << kinds();
  offers_->recording_changed(true);
  EXPECT_EQ(kinds(), "start,none");

  offers_->capture_changed(call(1), false);
  ASSERT_TRUE(eventually([&] { return kinds() == "start,none,end"; })) << kinds();
  EXPECT_EQ(offers_->current_json().at("action"), "녹음 끝내기");

  offers_->recording_changed(false);
  EXPECT_EQ(kinds(), "start,none,end,none");
  EXPECT_EQ(listened(), kinds());
}

TEST_F(CallOffersTest, SwitchedOffShowsNothingAndTurningItOnShowsWhatHolds) {
  make(false);
  offers_->capture_changed(call(3), true);
  // Well past the delay: a timer has fired by now and must not have shown it.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(kinds(), "");
  EXPECT_EQ(offers_->current_json().at("kind"), "none");
  offers_->dismiss();  // nothing shown, nothing dismissed

  offers_->set_enabled(true);
  EXPECT_EQ(kinds(), "start");
  offers_->set_enabled(false);
  EXPECT_EQ(kinds(), "start,none");
}

}  // namespace
}  // namespace corvalen::awareness
