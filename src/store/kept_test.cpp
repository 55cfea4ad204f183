/*
 * Drives KeptRecords with an in-memory disk that can be made full, checking when a failed write is
 * kept, answered, retried and dropped. Also checks that only the id passed to set_live_recording
 * counts as live.
 */
#include "store/kept.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace corvalen::store {
namespace {

Meta record(std::string status) {
  Meta meta;
  meta.id = "2026-01-05 0930 주간 회의";
  meta.title = "주간 회의";
  meta.started = "2026-01-05T09:30:00+09:00";
  meta.status = std::move(status);
  return meta;
}

// A disk that takes writes only while `full` is false; it remembers what it
// holds and how often it was written.
struct FakeDisk {
  bool full = false;
  // The meeting's folder exists from the start. record() gives every record the same id, so
  // record("").id names that meeting whatever the status.
  std::set<std::string> folders{record("").id};
  std::vector<Meta> written;

  KeptRecords records() {
    return KeptRecords(
        [this](const Meta& meta) -> Result<void> {
          // The failure returns before anything is recorded, so written lists only the writes that
          // reached the disk.
          if (full) return fail("meta.json: No space left on device");
          written.push_back(meta);
          return {};
        },
        [this](std::string_view id) { return folders.contains(std::string(id)); });
  }
};

TEST(KeptRecords, AFailedKeptWriteIsTheRecordUntilARetryReachesTheDisk) {
  FakeDisk disk;
  KeptRecords kept = disk.records();
  disk.full = true;
  EXPECT_FALSE(kept.write(record("processing"), KeepOnFailure::Yes));
  // Read while the disk is full: answered from memory, still kept.
  EXPECT_EQ(kept.read(record("").id), record("processing"));
  // The read tried the write, but the full disk refused it, so nothing reached the disk.
  EXPECT_TRUE(disk.written.empty());
  disk.full = false;
  // The next read writes it and lets go of it.
  EXPECT_EQ(kept.read(record("").id), record("processing"));
  EXPECT_EQ(disk.written, std::vector<Meta>{record("processing")});
  // After the write succeeds nothing is kept, and read answers nothing; meta.json is the record
  // from then on.
  EXPECT_FALSE(kept.read(record("").id));
}

TEST(KeptRecords, WritesReplaceOrLeaveTheKeptRecord) {
  struct Case {
    const char* name;
    bool full;
    KeepOnFailure keep;
    std::optional<Meta> kept_after;
  };
  // Each case starts from a kept "processing" record, then writes an "error" record with the given
  // disk state and keep flag.
  const std::vector<Case> cases = {
      {"a later kept write that fails replaces it", true, KeepOnFailure::Yes, record("error")},
      {"a plain write that fails leaves it (a refused rename)", true, KeepOnFailure::No, record("processing")},
      {"any write that succeeds ends it", false, KeepOnFailure::No, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDisk disk;
    KeptRecords kept = disk.records();
    disk.full = true;
    ASSERT_FALSE(kept.write(record("processing"), KeepOnFailure::Yes));
    disk.full = c.full;
    EXPECT_EQ(kept.write(record("error"), c.keep).has_value(), !c.full);
    disk.full = true;  // so that the read below answers without writing
    EXPECT_EQ(kept.read(record("").id), c.kept_after);
  }
}

TEST(KeptRecords, AKeptRecordOfAFolderDeletedMeanwhileIsDropped) {
  FakeDisk disk;
  KeptRecords kept = disk.records();
  disk.full = true;
  ASSERT_FALSE(kept.write(record("processing"), KeepOnFailure::Yes));
  disk.full = false;
  // With the folder gone and the disk free, read drops the record rather than retrying the write.
  disk.folders.clear();
  EXPECT_FALSE(kept.read(record("").id));
  EXPECT_TRUE(disk.written.empty());  // no folder is made again for it

  disk.folders.insert(record("").id);
  disk.full = true;
  ASSERT_FALSE(kept.write(record("processing"), KeepOnFailure::Yes));
  // forget drops the kept record without writing anything, as deleting the meeting does.
  kept.forget(record("").id);
  EXPECT_FALSE(kept.read(record("").id));
}

TEST(LiveRecording, OnlyTheMeetingRecordedNowIsLive) {
  // Nothing is live at the start, and the empty id is never live.
  EXPECT_FALSE(is_live_recording(""));
  set_live_recording("2026-01-05 0930 주간 회의");
  EXPECT_TRUE(is_live_recording("2026-01-05 0930 주간 회의"));
  EXPECT_FALSE(is_live_recording("2026-01-05 0930 주간 회의 (2)"));
  set_live_recording("");
  EXPECT_FALSE(is_live_recording("2026-01-05 0930 주간 회의"));
  EXPECT_FALSE(is_live_recording(""));
}

}  // namespace
}  // namespace corvalen::store
