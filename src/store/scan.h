#pragma once
// A look over the meeting folders that reports which meetings changed since
// the previous look, with the texts that changed read afresh (for the search
// index, which keeps its own copy of them).
//
// Each scan reads the base folder once and stats each meeting folder; only a
// folder whose stamp changed has its meta.json, 회의록.md and 받아쓰기.txt
// stamped, and only the files whose stamps changed are read. The app
// replaces these files by renaming (core/fs.h), which changes the folder's
// time; a file rewritten in place by another program is seen once something
// else in its folder changes. Not safe to call from several threads at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/meta.h"

namespace corvalen::store {

// What stat says of a file or folder. A change within the same tick of the
// file system's clock, or a freed inode number used again at once, could
// leave these equal: a stamp taken less than kSettledNs after the
// modification is not trusted, so that file is read again next time.
struct Stamp {
  static constexpr std::int64_t kSettledNs = 2'000'000'000;

  std::uint64_t inode = 0;
  std::int64_t size = -1;  // -1: no such file
  std::int64_t modified_ns = 0;
  bool folder = false;
  bool settled = false;

  bool same_as(const Stamp& now) const {
    return settled && inode == now.inode && size == now.size && modified_ns == now.modified_ns && folder == now.folder;
  }
};

// A meeting folder's stamps and those of the files a scan reads.
struct MeetingStamps {
  Stamp folder, meta, minutes, transcript;
};

// A meeting that is new since the previous scan, or one of whose files
// changed. Only what changed is set.
struct ChangedMeeting {
  std::string name;  // the folder's name, the meeting's id
  MeetingStamps stamps;
  // The record, read from meta.json (always for a new meeting), its id the
  // folder's name as read_meta has it.
  std::optional<Meta> meta;
  // The texts of 회의록.md and 받아쓰기.txt (read_minutes, read_transcript);
  // "" for a file that is gone, unreadable or not valid UTF-8.
  std::optional<std::string> minutes;
  std::optional<std::string> transcript;
};

// Called with each new or changed meeting as soon as it is read.
using OnChangedMeeting = std::function<void(ChangedMeeting&&)>;

class MeetingScan {
 public:
  explicit MeetingScan(std::filesystem::path base) : base_(std::move(base)) {}

  const std::filesystem::path& base() const { return base_; }

  // What changed under base() since the previous scan (everything, at the
  // first): each new or changed meeting goes to `changed` as soon as it is
  // read, so no more than one meeting's texts are held at a time. Answers
  // the meetings reported before that no longer are: the folder is gone or
  // holds no readable meta.json (a meeting that comes back is reported as
  // new). As list_meta does, a folder whose name is not UTF-8 holds no
  // meeting; an unlistable or missing base folder holds none.
  std::vector<std::string> scan(const OnChangedMeeting& changed);

 private:
  struct Known {
    MeetingStamps stamps;
    std::uint64_t seen = 0;  // the scan that last found the folder
  };

  // Brings `name`'s stamps up to date; the meeting's changes go to
  // `changed`. False (and the meeting, when known, added to `gone`) when the
  // folder holds no readable meeting.
  bool look_at(int base_fd, const std::string& name, std::int64_t now_ns, const OnChangedMeeting& changed,
               std::vector<std::string>& gone);
  void forget(const std::string& name, std::vector<std::string>& gone);

  std::filesystem::path base_;
  std::unordered_map<std::string, Known> known_;  // by folder name
  std::uint64_t generation_ = 0;
};

}  // namespace corvalen::store
