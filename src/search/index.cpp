/*
 * Keeps each meeting's folded title, minutes and transcript in memory and answers queries against
 * them. refresh applies what the scan reports, folds the changed texts again and rebuilds the
 * entry's pair bits. match first rejects an entry by those bits, then looks up each word and cuts
 * a snippet around the first word's match. search holds the mutex over both steps and sorts hits
 * with the later start first; search_meetings shares one index per base folder.
 */
#include "search/index.h"

#include <algorithm>
#include <memory>

namespace corvalen::search {

namespace {

// Units of context on each side of a snippet's match, within its line.
constexpr std::size_t kBefore = 20;
constexpr std::size_t kAfter = 50;
constexpr std::string_view kEllipsis = "…";

// Mixes two adjacent folded units into a number that callers reduce modulo kPairBits. The same
// pair always gives the same bit, so note_pairs and may_hold agree.
std::size_t pair_bit(char16_t first, char16_t second) {
  std::uint32_t h = (first * 0x9E3779B1u) ^ (second * 0x85EBCA77u);
  h ^= h >> 15;
  return h;
}

// Widens the match by at most kBefore units back and kAfter units forward, never across a newline.
// The three folded ranges are then mapped back to the original text. Example from the tests: 80
// x's and a space before the match stop the walk after 20 units, keeping 19 x's and the space, and
// an ellipsis leads because the line goes on.
Snippet snippet_at(const FoldedText& text, std::size_t at, std::size_t length) {
  const std::u16string& folded = text.folded;
  std::size_t begin = at;
  while (begin > 0 && at - begin < kBefore && folded[begin - 1] != u'\n') --begin;
  // True only when the walk stopped at the kBefore limit rather than at a line start or the text
  // start.
  const bool cut_before = begin > 0 && folded[begin - 1] != u'\n';
  // Markdown's heading and list marks and leading blanks say nothing here.
  if (!cut_before) {
    // Never steps past the match, so a match that starts with one of these marks stays whole.
    const auto skip_marks = [&] {
      while (begin < at && std::u16string_view(u" \t#*->").find(folded[begin]) != std::u16string_view::npos) ++begin;
    };
    skip_marks();
    // A task's box: "- [ ] " or "- [x] ".
    if (at - begin >= 3 && folded[begin] == u'[' && folded[begin + 2] == u']' &&
        (folded[begin + 1] == u' ' || folded[begin + 1] == u'x')) {
      // The box is dropped only when all three of its units lie before the match.
      begin += 3;
      skip_marks();
    }
  }
  std::size_t end = at + length;
  while (end < folded.size() && end - (at + length) < kAfter && folded[end] != u'\n') ++end;
  const bool cut_after = end < folded.size() && folded[end] != u'\n';
  // Slicing the original rather than the folded text keeps the text's own case and form, as "Zoom"
  // for the query "zoom".
  Snippet snippet{text.original(begin, at), text.original(at, at + length), text.original(at + length, end)};
  if (cut_before) snippet.before.insert(0, kEllipsis);
  if (cut_after) snippet.after += kEllipsis;
  return snippet;
}

}  // namespace

json::Value to_json(const std::vector<Hit>& hits) {
  json::Value list = json::Value::array();
  for (const Hit& hit : hits) {
    json::Value value = json::Value::object();
    value["meta"] = store::to_page_json(hit.meta);
    value["field"] = hit.field;
    json::Value snippet = json::Value::object();
    snippet["before"] = hit.snippet.before;
    snippet["match"] = hit.snippet.match;
    snippet["after"] = hit.snippet.after;
    value["snippet"] = std::move(snippet);
    list.push_back(std::move(value));
  }
  return list;
}

// Pairs that span two texts are never set, which agrees with match finding each word within a
// single text. This must run after any text of the entry changes, or may_hold could reject a
// meeting that now holds a word.
void Index::note_pairs(Entry& entry) {
  entry.pairs.fill(0);
  for (const FoldedText* text : {&entry.title, &entry.summary, &entry.transcript}) {
    const std::u16string& units = text->folded;
    for (std::size_t i = 1; i < units.size(); ++i) {
      const std::size_t bit = pair_bit(units[i - 1], units[i]) % kPairBits;
      entry.pairs[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
  }
}

// Returns false only when some pair of the word has its bit clear, which proves no text holds it.
// True can be wrong, since pairs may share a bit, and a one-unit word has no pairs at all.
bool Index::may_hold(const Entry& entry, std::u16string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    const std::size_t bit = pair_bit(word[i - 1], word[i]) % kPairBits;
    if (!(entry.pairs[bit / 64] & (std::uint64_t{1} << (bit % 64)))) return false;
  }
  return true;
}

void Index::refresh() {
  // Each meeting's texts are folded as the scan reads them, so the raw texts
  // of the whole library are never held at once.
  const auto gone = scan_.scan([this](store::ChangedMeeting&& change) {
    // A meeting is new to the scan, and so reported with its record, before
    // any other change of it is reported.
    auto found = entries_.find(change.name);
    // A change for an unknown name without a record is ignored; an entry is created only with its
    // meta.
    if (found == entries_.end()) {
      if (!change.meta) return;
      found = entries_.try_emplace(change.name).first;
    }
    Entry& entry = found->second;
    if (change.meta) {
      entry.meta = std::move(*change.meta);
      entry.title = fold(entry.meta.title);
    }
    if (change.minutes) entry.summary = change.minutes->empty() ? FoldedText{} : fold(*change.minutes);
    if (change.transcript)
      entry.transcript = change.transcript->empty() ? FoldedText{} : fold(spoken_text(*change.transcript));
    // The bits are rebuilt from all three texts, since a single text's bits cannot be cleared on
    // their own.
    note_pairs(entry);
  });
  for (const std::string& name : gone) entries_.erase(name);
}

// Every word must occur in some field, but only the first word chooses the snippet: minutes, then
// transcript, then title.
std::optional<Hit> Index::match(const Entry& entry, const std::vector<std::u16string>& words) {
  for (const auto& word : words)
    if (!may_hold(entry, word)) return std::nullopt;
  std::optional<Hit> hit;
  const std::pair<std::string_view, const FoldedText*> fields[] = {
      {kFieldSummary, &entry.summary}, {kFieldTranscript, &entry.transcript}, {kFieldTitle, &entry.title}};
  for (const auto& word : words) {
    bool found = false;
    for (const auto& [field, text] : fields) {
      const std::size_t at = find_word(text->folded, word);
      if (at == std::u16string::npos) continue;
      if (!hit) hit = Hit{entry.meta, field, snippet_at(*text, at, word.size())};
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  return hit;
}

std::vector<Hit> Index::search(std::string_view query) {
  const auto words = query_words(query);
  if (words.empty()) return {};
  std::lock_guard lock(mutex_);
  refresh();
  std::vector<Hit> hits;
  for (const auto& [name, entry] : entries_)
    if (auto hit = match(entry, words)) hits.push_back(std::move(*hit));
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.meta.started != b.meta.started ? a.meta.started > b.meta.started : a.meta.id < b.meta.id;
  });
  return hits;
}

json::Value search_meetings(std::string_view query) {
  static std::mutex mutex;
  static std::shared_ptr<Index> index;
  std::shared_ptr<Index> current;
  {
    std::lock_guard lock(mutex);
    // The base folder follows HOME, which only tests change.
    const auto base = store::base_dir();
    if (!index || index->base() != base) index = std::make_shared<Index>(base);
    // This copy keeps the index alive while search runs outside the lock, even if another call
    // replaces the static pointer.
    current = index;
  }
  return to_json(current->search(query));
}

}  // namespace corvalen::search
