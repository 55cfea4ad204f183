#include "store/scan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "store/meeting_files.h"
#include "support/store_fixture.h"

namespace corvalen::store {
namespace {

namespace stdfs = std::filesystem;

class ScanTest : public StoreTest {
 protected:
  void put_meeting(const std::string& id, const std::string& title) {
    ASSERT_TRUE(write_meta(Meta{id, title, "2026-03-14T09:30:00+09:00", 60, "done", "", "", {}}));
    ASSERT_TRUE(write_minutes(base() / id, "## 요약\n- " + title + "\n"));
    ASSERT_TRUE(write_transcript(base() / id, "[00:01] 나: 안녕하세요\n"));
  }
  // Moves the times of a meeting's folder and files a minute back, so their
  // stamps are settled and trusted by the next scan.
  void settle(const std::string& id) {
    const timespec past[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    for (const auto& entry : stdfs::directory_iterator(base() / id))
      ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), past, AT_SYMLINK_NOFOLLOW), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, (base() / id).c_str(), past, 0), 0);
  }
  // One scan's report, collected.
  struct Report {
    std::vector<ChangedMeeting> changed;
    std::vector<std::string> gone;
  };
  Report scan() {
    Report report;
    report.gone = scan_.scan([&](ChangedMeeting&& change) { report.changed.push_back(std::move(change)); });
    return report;
  }
  static std::vector<std::string> names(const Report& report) {
    std::vector<std::string> found;
    for (const auto& change : report.changed) found.push_back(change.name);
    std::sort(found.begin(), found.end());
    return found;
  }

  MeetingScan scan_{base()};
};

TEST_F(ScanTest, ReportsNewMeetingsWholeThenOnlyWhatChanged) {
  put_meeting("weekly", "주간 회의");
  put_meeting("client", "고객 미팅");
  put_file(base() / "notes.txt", "not a meeting");
  ASSERT_TRUE(fs::create_dirs(base() / "empty"));
  settle("weekly");
  settle("client");

  const Report first = scan();
  ASSERT_EQ(names(first), (std::vector<std::string>{"client", "weekly"}));
  for (const auto& change : first.changed) {
    ASSERT_TRUE(change.meta && change.minutes && change.transcript) << change.name;
    EXPECT_EQ(change.meta->id, change.name);
    EXPECT_EQ(*change.transcript, "[00:01] 나: 안녕하세요\n");
    EXPECT_TRUE(change.stamps.folder.folder && change.stamps.folder.settled) << change.name;
    EXPECT_GT(change.stamps.minutes.size, 0) << change.name;
  }
  EXPECT_TRUE(first.gone.empty());

  // Settled and untouched: nothing to report.
  const Report unchanged = scan();
  EXPECT_TRUE(unchanged.changed.empty());
  EXPECT_TRUE(unchanged.gone.empty());

  // New minutes (replaced by a rename, as the app does): only they are read.
  ASSERT_TRUE(write_minutes(base() / "weekly", "## 요약\n- 예산\n"));
  const Report minutes = scan();
  ASSERT_EQ(names(minutes), std::vector<std::string>{"weekly"});
  EXPECT_FALSE(minutes.changed[0].meta);
  EXPECT_EQ(minutes.changed[0].minutes, "## 요약\n- 예산\n");
  EXPECT_FALSE(minutes.changed[0].transcript);

  // A transcript that is gone reads as the empty text; a folder moved away
  // (to the trash) or whose meta.json is gone is reported gone.
  settle("weekly");
  stdfs::remove(base() / "weekly" / std::string(kTranscriptFileName));
  stdfs::rename(base() / "client", home_.root() / "client");
  const Report removed = scan();
  ASSERT_EQ(names(removed), std::vector<std::string>{"weekly"});
  EXPECT_EQ(removed.changed[0].transcript, "");
  EXPECT_EQ(removed.changed[0].stamps.transcript.size, -1);
  EXPECT_EQ(removed.gone, std::vector<std::string>{"client"});

  stdfs::remove(base() / "weekly" / std::string(kMetaFileName));
  EXPECT_EQ(scan().gone, std::vector<std::string>{"weekly"});

  // Restored: new again, so reported whole.
  stdfs::rename(home_.root() / "client", base() / "client");
  const Report restored = scan();
  ASSERT_EQ(names(restored), std::vector<std::string>{"client"});
  EXPECT_TRUE(restored.changed[0].meta && restored.changed[0].minutes && restored.changed[0].transcript);
}

// A file the scan read less than the settling time after it was written is
// read again, however alike its stamp looks.
TEST_F(ScanTest, FreshStampsAreNotTrusted) {
  put_meeting("weekly", "주간 회의");
  ASSERT_EQ(names(scan()), std::vector<std::string>{"weekly"});
  const Report again = scan();
  ASSERT_EQ(names(again), std::vector<std::string>{"weekly"});
  EXPECT_TRUE(again.changed[0].meta && again.changed[0].minutes && again.changed[0].transcript);
}

}  // namespace
}  // namespace corvalen::store
