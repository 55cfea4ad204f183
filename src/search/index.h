#pragma once
// Full-text search over the meetings' titles, minutes and transcripts.
//
// The index keeps a folded copy (text.h) of each meeting's three texts in
// memory and finds words by plain substring search, so a Korean word of any
// length matches inside longer words; a small bit set of each meeting's
// character pairs lets a query skip the meetings that cannot hold a word.
// Before every query the index asks the store's scan (store/scan.h) what
// changed since the previous query and folds only those texts again:
// whatever adds, replaces, deletes or restores a meeting or one of its files
// (recording, processing, rename, trash) is seen by the next query without
// telling the index.

#include <array>
#include <cstddef>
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
#include "store/scan.h"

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
  explicit Index(std::filesystem::path base) : scan_(std::move(base)) {}

  const std::filesystem::path& base() const { return scan_.base(); }

  // Every meeting that holds each of the query's words (query_words) in its
  // title, minutes or transcript, in any order and any of the three; newest
  // first, with a snippet around the first word's first match (minutes, then
  // transcript, then title). No words, no hits. Safe to call from any thread.
  std::vector<Hit> search(std::string_view query);

 private:
  static constexpr std::size_t kPairBits = 1 << 15;
  struct Entry {
    store::Meta meta;
    FoldedText title, summary, transcript;
    std::array<std::uint64_t, kPairBits / 64> pairs{};
  };

  // Brings the entries up to date with what the scan reports.
  void refresh();
  static void note_pairs(Entry& entry);
  static bool may_hold(const Entry& entry, std::u16string_view word);
  static std::optional<Hit> match(const Entry& entry, const std::vector<std::u16string>& words);

  std::mutex mutex_;
  store::MeetingScan scan_;                         // guarded by mutex_
  std::unordered_map<std::string, Entry> entries_;  // by folder name
};

// The body of the `search_meetings` command: one index of store::base_dir()
// for the whole process, built by the first query.
json::Value search_meetings(std::string_view query);

}  // namespace corvalen::search
