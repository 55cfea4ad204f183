#include "store/delete.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "platform/trash.h"
#include "store/kept.h"
#include "store/meetings.h"
#include "store/meta.h"
#include "store/recordings.h"
#include "support/store_fixture.h"

namespace corvalen::store {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kId = "2026-03-14 0930 주간 회의";

// A file system without a trash, as GIO reports it for such a mount.
class NoTrash final : public platform::Trash {
 public:
  Result<platform::TrashOutcome> move_to_trash(const stdfs::path& path) override {
    asked.push_back(path);
    return platform::TrashOutcome::Unavailable;
  }
  std::vector<stdfs::path> asked;
};

class DeleteTest : public StoreTest {
 protected:
  stdfs::path folder() const { return base() / kId; }

  void put_meeting(const std::string& status) {
    ASSERT_TRUE(write_meta(Meta{kId, "주간 회의", "2026-03-14T09:30:12+09:00", 754, status, "", "", {}}));
    put_file(folder() / "mic.wav", "mic");
    put_file(folder() / "system.wav", "system");
    put_file(folder() / "받아쓰기.txt", "[00:01] 나: 안녕하세요\n");
    put_file(folder() / "회의록.md", "# 주간 회의\n");
  }

  std::vector<std::string> names(const stdfs::path& dir) const {
    std::vector<std::string> found;
    if (!stdfs::exists(dir)) return found;
    for (const auto& entry : stdfs::directory_iterator(dir)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
};

// The desktop's own trash (GIO, the home trash under XDG_DATA_HOME): what is
// moved there keeps its content and a .trashinfo naming where it came from,
// so moving it back restores the meeting.
TEST_F(DeleteTest, TheRealTrashTakesTheRecordingsThenTheMeetingRestorably) {
  put_meeting("done");
  auto trash = platform::make_desktop_trash();
  const stdfs::path trash_dir = home_.root() / "data" / "Trash";

  auto audio = delete_meeting(kId, DeletePart::Recordings, DeleteWay::Trash, *trash);
  ASSERT_TRUE(audio) << audio.error().text();
  EXPECT_EQ(*audio, DeleteOutcome::Deleted);
  EXPECT_EQ(names(folder()), (std::vector<std::string>{"meta.json", "받아쓰기.txt", "회의록.md"}));
  EXPECT_EQ(names(trash_dir / "files"), (std::vector<std::string>{"mic.wav", "system.wav"}));
  EXPECT_EQ(file_text(trash_dir / "files" / "mic.wav"), "mic");
  EXPECT_FALSE(has_audio(kId));
  EXPECT_EQ(read_meeting(kId)->transcript, "[00:01] 나: 안녕하세요\n");

  // Already gone: nothing left to move, still a success.
  EXPECT_EQ(delete_meeting(kId, DeletePart::Recordings, DeleteWay::Trash, *trash), DeleteOutcome::Deleted);

  auto meeting = delete_meeting(kId, DeletePart::Meeting, DeleteWay::Trash, *trash);
  ASSERT_TRUE(meeting) << meeting.error().text();
  EXPECT_FALSE(stdfs::exists(folder()));
  EXPECT_TRUE(list_meta().empty());
  const std::string info = file_text(trash_dir / "info" / (std::string(kId) + ".trashinfo"));
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;

  stdfs::rename(trash_dir / "files" / kId, folder());
  ASSERT_EQ(list_meta().size(), 1u);
  EXPECT_EQ(list_meta()[0].id, kId);
}

TEST_F(DeleteTest, BusyOrUnknownMeetingsAreRefusedAndKeepTheirFiles) {
  NoTrash trash;
  struct Case {
    const char* status;
    bool live;  // the meeting this process records now
    const char* text;
  };
  for (const Case& c :
       {Case{"recording", true, "녹음 중인 회의는 지울 수 없음"}, Case{"error", true, "녹음 중인 회의는 지울 수 없음"},
        Case{"processing", false, "정리 중인 회의는 지울 수 없음"}}) {
    SCOPED_TRACE(c.status);
    put_meeting(c.status);
    set_live_recording(c.live ? kId : "");
    for (const DeletePart part : {DeletePart::Meeting, DeletePart::Recordings})
      for (const DeleteWay way : {DeleteWay::Trash, DeleteWay::Permanently}) {
        const auto refused = delete_meeting(kId, part, way, trash);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.text);
      }
    EXPECT_EQ(names(folder()),
              (std::vector<std::string>{"meta.json", "mic.wav", "system.wav", "받아쓰기.txt", "회의록.md"}));
  }
  set_live_recording("");
  for (const char* id : {"2026-01-01 0000 없음", "..", "../Corvalen", ""})
    EXPECT_EQ(delete_meeting(id, DeletePart::Meeting, DeleteWay::Permanently, trash).error().text(), "없는 회의") << id;
  EXPECT_TRUE(trash.asked.empty());
  EXPECT_TRUE(stdfs::exists(base()));
}

// A stored "recording" that this process does not record (its stop could not
// write the record, or it came from elsewhere) does not hold the meeting.
TEST_F(DeleteTest, OnlyTheMeetingRecordedNowIsRefusedAsRecording) {
  NoTrash trash;
  put_meeting("recording");
  set_live_recording("2026-01-01 0000 다른 회의");
  const auto deleted = delete_meeting(kId, DeletePart::Meeting, DeleteWay::Permanently, trash);
  set_live_recording("");
  ASSERT_TRUE(deleted) << deleted.error().text();
  EXPECT_FALSE(stdfs::exists(folder()));
}

// Without a trash nothing is deleted until the caller asks for good.
TEST_F(DeleteTest, WithoutATrashOnlyAnExplicitPermanentDeletionDeletes) {
  put_meeting("error");
  NoTrash trash;
  EXPECT_EQ(delete_meeting(kId, DeletePart::Recordings, DeleteWay::Trash, trash), DeleteOutcome::TrashUnavailable);
  EXPECT_EQ(delete_meeting(kId, DeletePart::Meeting, DeleteWay::Trash, trash), DeleteOutcome::TrashUnavailable);
  EXPECT_EQ(names(folder()).size(), 5u);

  EXPECT_EQ(delete_meeting(kId, DeletePart::Recordings, DeleteWay::Permanently, trash), DeleteOutcome::Deleted);
  EXPECT_EQ(names(folder()), (std::vector<std::string>{"meta.json", "받아쓰기.txt", "회의록.md"}));
  EXPECT_EQ(delete_meeting(kId, DeletePart::Meeting, DeleteWay::Permanently, trash), DeleteOutcome::Deleted);
  EXPECT_FALSE(stdfs::exists(folder()));
  EXPECT_TRUE(stdfs::exists(base()));
  EXPECT_EQ(trash.asked, (std::vector<stdfs::path>{folder() / "mic.wav", folder()}));
}

// A meeting folder copied in a file manager holds the original's meta.json,
// id included. The copy is a meeting of its own: listed, opened, renamed and
// deleted by its folder's name, and the original is never touched.
TEST_F(DeleteTest, ACopiedFolderIsAMeetingOfItsOwn) {
  put_meeting("done");
  const std::string copy_id = std::string(kId) + " (사본)";
  const stdfs::path copy = base() / copy_id;
  stdfs::copy(folder(), copy, stdfs::copy_options::recursive);
  const std::string original_meta = file_text(folder() / "meta.json");
  ASSERT_NE(file_text(copy / "meta.json").find(std::string("\"id\": \"") + kId + "\""), std::string::npos);

  std::vector<std::string> listed;
  for (const Meta& meta : list_meta()) listed.push_back(meta.id);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{kId, copy_id}));
  const auto opened = read_meeting(copy_id);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->meta.id, copy_id);

  // Written back with the folder's name.
  ASSERT_TRUE(rename_meeting(copy_id, "사본 회의"));
  const auto renamed = parse_meta(file_text(copy / "meta.json"));
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->id, copy_id);
  EXPECT_EQ(renamed->title, "사본 회의");
  EXPECT_EQ(file_text(folder() / "meta.json"), original_meta);

  NoTrash trash;
  EXPECT_EQ(delete_meeting(copy_id, DeletePart::Recordings, DeleteWay::Permanently, trash), DeleteOutcome::Deleted);
  EXPECT_EQ(names(folder()).size(), 5u);
  EXPECT_EQ(delete_meeting(copy_id, DeletePart::Meeting, DeleteWay::Permanently, trash), DeleteOutcome::Deleted);
  EXPECT_FALSE(stdfs::exists(copy));
  EXPECT_EQ(names(folder()).size(), 5u);
  EXPECT_EQ(file_text(folder() / "meta.json"), original_meta);
}

}  // namespace
}  // namespace corvalen::store
