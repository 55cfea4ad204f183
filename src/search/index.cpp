#include "search/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "core/fs.h"
#include "core/unicode.h"

namespace corvalen::search {

namespace {

// Units of context on each side of a snippet's match, within its line.
constexpr std::size_t kBefore = 20;
constexpr std::size_t kAfter = 50;
constexpr std::string_view kEllipsis = "…";

std::size_t pair_bit(char16_t first, char16_t second) {
  std::uint32_t h = (first * 0x9E3779B1u) ^ (second * 0x85EBCA77u);
  h ^= h >> 15;
  return h;
}

// The text of a meeting's file when it is valid UTF-8 (as read_meeting shows
// it), else nothing.
std::string read_text(const std::filesystem::path& path) {
  auto text = fs::read_file(path);
  if (!text || !unicode::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

Snippet snippet_at(const FoldedText& text, std::size_t at, std::size_t length) {
  const std::u16string& folded = text.folded;
  std::size_t begin = at;
  while (begin > 0 && at - begin < kBefore && folded[begin - 1] != u'\n') --begin;
  const bool cut_before = begin > 0 && folded[begin - 1] != u'\n';
  // Markdown's heading and list marks and leading blanks say nothing here.
  if (!cut_before) {
    const auto skip_marks = [&] {
      while (begin < at && std::u16string_view(u" \t#*->").find(folded[begin]) != std::u16string_view::npos) ++begin;
    };
    skip_marks();
    // A task's box: "- [ ] " or "- [x] ".
    if (at - begin >= 3 && folded[begin] == u'[' && folded[begin + 2] == u']' &&
        (folded[begin + 1] == u' ' || folded[begin + 1] == u'x')) {
      begin += 3;
      skip_marks();
    }
  }
  std::size_t end = at + length;
  while (end < folded.size() && end - (at + length) < kAfter && folded[end] != u'\n') ++end;
  const bool cut_after = end < folded.size() && folded[end] != u'\n';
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

bool Index::may_hold(const Entry& entry, std::u16string_view word) {
  for (std::size_t i = 1; i < word.size(); ++i) {
    const std::size_t bit = pair_bit(word[i - 1], word[i]) % kPairBits;
    if (!(entry.pairs[bit / 64] & (std::uint64_t{1} << (bit % 64)))) return false;
  }
  return true;
}

Index::Stamp Index::stamp_at(int base_fd, const std::string& relative, std::int64_t now_ns) {
  struct stat info {};
  if (::fstatat(base_fd, relative.c_str(), &info, 0) != 0) return Stamp{};
  const std::int64_t modified = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return Stamp{static_cast<std::uint64_t>(info.st_ino), static_cast<std::int64_t>(info.st_size), modified,
               S_ISDIR(info.st_mode), modified + kSettledNs < now_ns};
}

Index::Entry* Index::refresh_entry(int base_fd, const std::string& name, std::int64_t now_ns) {
  const Stamp folder_stamp = stamp_at(base_fd, name, now_ns);
  auto found = entries_.find(name);
  if (!folder_stamp.folder) {
    if (found != entries_.end()) entries_.erase(found);
    return nullptr;
  }
  // Every file of a meeting is replaced by a rename, which changes the
  // folder's modification time: an unchanged, settled folder holds the same files.
  if (found != entries_.end() && found->second.folder_stamp.same_as(folder_stamp)) return &found->second;
  const auto stamp_of = [&](std::string_view file) {
    Stamp stamp = stamp_at(base_fd, name + "/" + std::string(file), now_ns);
    return stamp.folder ? Stamp{} : stamp;
  };
  const Stamp meta_stamp = stamp_of(store::kMetaFileName);
  if (meta_stamp.size < 0) {
    if (found != entries_.end()) entries_.erase(found);
    return nullptr;
  }
  const std::filesystem::path folder = base_ / name;
  bool changed = false;
  if (found == entries_.end() || !found->second.meta_stamp.same_as(meta_stamp)) {
    const auto text = fs::read_file(folder / store::kMetaFileName, store::kMetaReadLimit);
    auto meta = text ? store::parse_meta(*text) : Result<store::Meta>(fail("unreadable"));
    if (!meta) {
      if (found != entries_.end()) entries_.erase(found);
      return nullptr;
    }
    // The folder's name is the meeting's id, as store::read_meta has it.
    meta->id = unicode::decode_lossy(name);
    if (found == entries_.end()) found = entries_.try_emplace(name).first;
    Entry& entry = found->second;
    entry.meta_stamp = meta_stamp;
    entry.meta = std::move(*meta);
    entry.title = fold(entry.meta.title);
    changed = true;
  }
  Entry& entry = found->second;
  if (const Stamp stamp = stamp_of(store::kMinutesFileName); !entry.summary_stamp.same_as(stamp)) {
    entry.summary = stamp.size < 0 ? FoldedText{} : fold(read_text(folder / store::kMinutesFileName));
    entry.summary_stamp = stamp;
    changed = true;
  }
  if (const Stamp stamp = stamp_of(store::kTranscriptFileName); !entry.transcript_stamp.same_as(stamp)) {
    entry.transcript =
        stamp.size < 0 ? FoldedText{} : fold(spoken_text(read_text(folder / store::kTranscriptFileName)));
    entry.transcript_stamp = stamp;
    changed = true;
  }
  if (changed) note_pairs(entry);
  entry.folder_stamp = folder_stamp;
  return &entry;
}

void Index::refresh() {
  DIR* dir = ::opendir(base_.c_str());
  if (!dir) {
    entries_.clear();
    return;
  }
  const auto names = store::collect_entry_names([dir] {
    errno = 0;
    if (const dirent* entry = ::readdir(dir)) return store::EntryRead{store::EntryRead::Kind::Name, entry->d_name};
    return store::EntryRead{errno != 0 ? store::EntryRead::Kind::Failed : store::EntryRead::Kind::End, {}};
  });
  const int base_fd = ::dirfd(dir);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t now_ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  ++generation_;
  for (const auto& name : names) {
    // As the list does: a folder whose name is not UTF-8 holds no meeting.
    if (!unicode::is_valid_utf8(name)) continue;
    if (Entry* entry = refresh_entry(base_fd, name, now_ns)) entry->seen = generation_;
  }
  ::closedir(dir);
  std::erase_if(entries_, [&](const auto& item) { return item.second.seen != generation_; });
}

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
    current = index;
  }
  return to_json(current->search(query));
}

}  // namespace corvalen::search
