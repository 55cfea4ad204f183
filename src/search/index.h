#pragma once
// Full-text search over the meetings' titles, minutes and transcripts.
//
// The index keeps a folded copy (text.h) of each meeting's three texts in
// memory and finds words by plain substring search, so a Korean word of any
// length matches inside longer words; a small bit set of each meeting's
// character pairs lets a query skip the meetings that cannot hold a word.
// Before every query the index looks at the folder again (one directory read
// and one stat per meeting folder) and reads only the files of folders that
// changed: whatever adds, replaces, deletes or restores a meeting or one of
// its files (recording, processing, rename, trash) is seen by the next query
// without telling the index. The app replaces files by renaming (fs.h), which
// changes the folder's time; a file rewritten in place by another program is
// seen once something else in its folder changes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "search/text.h"
#include "store/meta.h"

namespace corvalen::search {

// Where a hit's snippet comes from: the names of MeetingDetail's members.
inline constexpr std::string_view kFieldTitle = "title";
inline constexpr std::string_view kFieldSummary = "summary";
inline constexpr std::string_view kFieldTranscript = "transcript";

// A piece of one line around a match; the page marks `match`.
struct Snippet {
  std::string before;
  std::string match;
  std::string after;
};

struct Hit {
  store::Meta meta;
  std::string_view field;  // one of the kField names
  Snippet snippet;
};

// [{meta, field, snippet: {before, match, after}}, ...] in the hits' order;
// each meta as the list has it (store::to_page_json), facts included.
json::Value to_json(const std::vector<Hit>& hits);

class Index {
 public:
  explicit Index(std::filesystem::path base) : base_(std::move(base)) {}

  const std::filesystem::path& base() const { return base_; }

  // Every meeting that holds each of the query's words (query_words) in its
  // title, minutes or transcript, in any order and any of the three; newest
  // first, with a snippet around the first word's first match (minutes, then
  // transcript, then title). No words, no hits. Safe to call from any thread.
  std::vector<Hit> search(std::string_view query);

 private:
  // What stat says of a file or folder. A change within the same tick of
  // the file system's clock, or a freed inode number used again at once,
  // could leave these equal: a stamp taken less than kSettledNs after the
  // modification is not trusted, so that file is read again next time.
  struct Stamp {
    std::uint64_t inode = 0;
    std::int64_t size = -1;  // -1: no such file
    std::int64_t modified_ns = 0;
    bool folder = false;
    bool settled = false;
    bool same_as(const Stamp& now) const {
      return settled && inode == now.inode && size == now.size && modified_ns == now.modified_ns &&
             folder == now.folder;
    }
  };
  static constexpr std::int64_t kSettledNs = 2'000'000'000;
  static constexpr std::size_t kPairBits = 1 << 15;
  struct Entry {
    Stamp folder_stamp, meta_stamp, summary_stamp, transcript_stamp;
    store::Meta meta;
    FoldedText title, summary, transcript;
    std::array<std::uint64_t, kPairBits / 64> pairs{};
    std::uint64_t seen = 0;  // the refresh that last found the folder
  };

  void refresh();
  static Stamp stamp_at(int base_fd, const std::string& relative, std::int64_t now_ns);
  // The meeting's entry brought up to date, or nothing (and no entry) when
  // the folder holds no readable meeting.
  Entry* refresh_entry(int base_fd, const std::string& name, std::int64_t now_ns);
  static void note_pairs(Entry& entry);
  static bool may_hold(const Entry& entry, std::u16string_view word);
  static std::optional<Hit> match(const Entry& entry, const std::vector<std::u16string>& words);

  std::filesystem::path base_;
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // by folder name
  std::uint64_t generation_ = 0;
};

// The body of the `search_meetings` command: one index of store::base_dir()
// for the whole process, built by the first query.
json::Value search_meetings(std::string_view query);

}  // namespace corvalen::search
