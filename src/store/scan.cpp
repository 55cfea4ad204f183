/*
 * Keeps a per-folder cache of meetings under base_ and, on each scan, reports only what changed. A
 * change is a reparsed meta.json, new minutes or transcript text, or the names of meetings that
 * disappeared. Change is detected by comparing stat stamps (inode, size, modification time in
 * nanoseconds, folder flag, settled flag) saved in known_ for each folder and for each of its
 * three files. scan lists the base folder, runs look_at on each UTF-8 name and marks every kept
 * entry with the current generation; entries left unmarked are then dropped and reported as gone.
 */
#include "store/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "core/fs.h"
#include "core/unicode.h"
#include "store/meeting_files.h"

namespace corvalen::store {

namespace {

// A failed stat answers the default Stamp. Callers treat a negative size as "no such file".
Stamp stamp_at(int base_fd, const std::string& relative, std::int64_t now_ns) {
  struct stat info {};
  if (::fstatat(base_fd, relative.c_str(), &info, 0) != 0) return Stamp{};
  // Seconds and nanoseconds combined, e.g. tv_sec 2 and tv_nsec 5 give 2000000005.
  const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return Stamp{static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size), modified,
               S_ISDIR(info.st_mode), modified + Stamp::kSettledNs < now_ns};
}

}  // namespace

// Only a name that was known is reported gone, so a folder never accepted causes no removal event.
void MeetingScan::forget(const std::string& name, std::vector<std::string>& gone) {
  if (known_.erase(name) > 0) gone.push_back(name);
}

bool MeetingScan::look_at(int base_fd, const std::string& name, std::int64_t now_ns, const OnChangedMeeting& changed,
                          std::vector<std::string>& gone) {
  const Stamp folder_stamp = stamp_at(base_fd, name, now_ns);
  // A plain file or a vanished entry is not a meeting.
  if (!folder_stamp.folder) {
    forget(name, gone);
    return false;
  }
  auto found = known_.find(name);
  // Every file of a meeting is replaced by a rename, which changes the
  // folder's modification time: an unchanged, settled folder holds the same files.
  if (found != known_.end() && found->second.stamps.folder.same_as(folder_stamp)) return true;
  const auto stamp_of = [&](std::string_view file) {
    Stamp stamp = stamp_at(base_fd, name + "/" + std::string(file), now_ns);
    // A directory under a file's name counts as no file.
    return stamp.folder ? Stamp{} : stamp;
  };
  const Stamp meta_stamp = stamp_of(kMetaFileName);
  // Without meta.json the folder holds no meeting.
  if (meta_stamp.size < 0) {
    forget(name, gone);
    return false;
  }
  const std::filesystem::path folder = base_ / name;
  ChangedMeeting change;
  change.name = name;
  // meta.json is reparsed only for a new meeting or a changed file stamp. A parse failure drops
  // the meeting entirely.
  if (found == known_.end() || !found->second.stamps.meta.same_as(meta_stamp)) {
    const auto text = fs::read_file(folder / kMetaFileName, kMetaReadLimit);
    auto meta = text ? parse_meta(*text) : Result<Meta>(fail("unreadable"));
    if (!meta) {
      forget(name, gone);
      return false;
    }
    // The folder's name is the meeting's id, as read_meta has it.
    meta->id = unicode::decode_lossy(name);
    // An entry is created only after a successful parse, so an unreadable folder never enters
    // known_.
    if (found == known_.end()) found = known_.try_emplace(name).first;
    found->second.stamps.meta = meta_stamp;
    change.meta = std::move(*meta);
  }
  MeetingStamps& stamps = found->second.stamps;
  if (const Stamp stamp = stamp_of(kMinutesFileName); !stamps.minutes.same_as(stamp)) {
    // A missing file is reported as empty text so the listener clears it. A failed read also gives
    // empty text.
    change.minutes = stamp.size < 0 ? std::string() : read_minutes(folder).value_or("");
    stamps.minutes = stamp;
  }
  if (const Stamp stamp = stamp_of(kTranscriptFileName); !stamps.transcript.same_as(stamp)) {
    change.transcript = stamp.size < 0 ? std::string() : read_transcript(folder).value_or("");
    stamps.transcript = stamp;
  }
  // The folder stamp is stored last, so the shortcut above applies only once all three files have
  // been stamped.
  stamps.folder = folder_stamp;
  // The callback fires only when something changed, with a copy of the updated stamps.
  if (change.meta || change.minutes || change.transcript) {
    change.stamps = stamps;
    changed(std::move(change));
  }
  return true;
}

std::vector<std::string> MeetingScan::scan(const OnChangedMeeting& changed) {
  std::vector<std::string> gone;
  DIR* dir = ::opendir(base_.c_str());
  // An unreadable base folder reports every known meeting as gone and empties the cache.
  if (!dir) {
    for (const auto& [name, known] : known_) gone.push_back(name);
    known_.clear();
    return gone;
  }
  const auto names = collect_entry_names([dir] {
    // readdir returns null both at the end and on failure; only a reset errno tells the two apart.
    errno = 0;
    if (const dirent* entry = ::readdir(dir)) return EntryRead{EntryRead::Kind::Name, entry->d_name};
    return EntryRead{errno != 0 ? EntryRead::Kind::Failed : EntryRead::Kind::End, {}};
  });
  // The stamps are taken relative to the open directory with fstatat, which avoids building a full
  // path for each stat.
  const int base_fd = ::dirfd(dir);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // One clock reading for the whole pass, so every stamp's settled flag uses the same now.
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  ++generation_;
  for (const auto& name : names) {
    // As the list does: a folder whose name is not UTF-8 holds no meeting.
    if (!unicode::is_valid_utf8(name)) continue;
    // A true result means look_at left an entry for this name, so indexing it here only updates
    // seen.
    if (look_at(base_fd, name, now_ns, changed, gone)) known_[name].seen = generation_;
  }
  ::closedir(dir);
  // Names no longer listed, including folders renamed away, fall out here and are reported gone.
  std::erase_if(known_, [&](const auto& item) {
    if (item.second.seen == generation_) return false;
    gone.push_back(item.first);
    return true;
  });
  return gone;
}

}  // namespace corvalen::store
