#include "app/meeting_audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio/wav.h"
#include "store/meta.h"
#include "support/store_fixture.h"

namespace corvalen::app {
namespace {

class MeetingAudioTest : public store::StoreTest {
 protected:
  platform::MediaRoute route = meeting_audio_route([this](std::string_view line) { logged.emplace_back(line); });
  std::vector<std::string> logged;
};

// What the player is told, as the media server answers it: a meeting or
// recording that is not there is "not found", recordings that are there but
// cannot be read are the app's failure; each is logged with its reason.
TEST_F(MeetingAudioTest, AnOpenFailureSaysWhetherTheRecordingsAreThereAndIsLogged) {
  const std::vector<std::int16_t> samples(1600, 100);
  put_file(base() / "played" / store::kMicFileName, audio::wav_file(samples));
  put_file(base() / "deleted" / "meta.json", "{}");
  put_file(base() / "unreadable" / store::kMicFileName, "not a WAV file at all, and longer than a header is long");

  auto played = route.open("played");
  ASSERT_TRUE(played) << played.error().text();
  EXPECT_EQ(played->size, audio::kHeaderBytes + 2 * samples.size());
  EXPECT_TRUE(logged.empty());

  struct Case {
    std::string id;
    bool not_found;
  };
  for (const Case& c : {Case{"deleted", true}, Case{"../..", true}, Case{"unreadable", false}}) {
    SCOPED_TRACE(c.id);
    logged.clear();
    auto opened = route.open(c.id);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code() == platform::kMediaNotFound, c.not_found);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "녹음 재생 실패: " + c.id + ": " + opened.error().text());
  }
}

}  // namespace
}  // namespace corvalen::app
