#include "store/meta.h"

#include <dirent.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/bridge.h"
#include "core/fs.h"
#include "core/unicode.h"
#include "platform/paths.h"
#include "store/kept.h"

namespace corvalen::store {

namespace {

// The nine characters that file systems or file managers refuse in names, and
// NUL, which would cut the folder name short of the meeting's id.
constexpr std::string_view kRemovedFromTitles{"/\\:*?\"<>|\0", 10};
constexpr std::size_t kMaxTitleScalars = 40;

Error missing(std::string_view name) { return Error(fmt::format("member \"{}\" is missing", name)); }

// A required text member: absent and wrongly typed are both failures.
Result<std::string> required_string(const json::Value& object, std::string_view name) {
  auto value = TRY(json::get_string(object, name));
  if (!value) return fail(missing(name));
  return std::move(*value);
}

Result<std::string> optional_string(const json::Value& object, std::string_view name) {
  auto value = TRY(json::get_string(object, name));
  return value ? std::move(*value) : std::string();
}

Result<std::vector<std::string>> optional_string_list(const json::Value& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end()) return std::vector<std::string>();
  if (!found->is_array()) return fail(fmt::format("member \"{}\" is not a list", name));
  std::vector<std::string> texts;
  for (const auto& item : *found) {
    if (!item.is_string()) return fail(fmt::format("member \"{}\" holds something else than text", name));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

struct LocalTime {
  std::tm fields{};
  long nanoseconds = 0;  // 0 ..< 1e9, within the second of `fields`
};

LocalTime local_time(std::chrono::system_clock::time_point when) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  LocalTime local;
  local.nanoseconds = static_cast<long>((since_epoch - whole).count());
  const std::time_t seconds = static_cast<std::time_t>(whole.count());
  ::localtime_r(&seconds, &local.fields);
  return local;
}

// ".123", ".123456" or ".123456789": the fewest of those digit counts that
// hold the value exactly; nothing for a whole second.
std::string fraction(long nanoseconds) {
  if (nanoseconds == 0) return {};
  if (nanoseconds % 1'000'000 == 0) return fmt::format(".{:03}", nanoseconds / 1'000'000);
  if (nanoseconds % 1'000 == 0) return fmt::format(".{:06}", nanoseconds / 1'000);
  return fmt::format(".{:09}", nanoseconds);
}

// +HH:MM or -HH:MM; RFC 3339 writes UTC as Z, but the record always carries
// the numeric local offset so that all `started` texts sort alike.
std::string utc_offset(long offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const long minutes = std::labs(offset_seconds) / 60;
  return fmt::format("{}{:02}:{:02}", sign, minutes / 60, minutes % 60);
}

}  // namespace

std::filesystem::path base_dir() {
  if (auto documents = platform::documents_dir()) return *documents / "Corvalen";
  return "Corvalen";
}

bool is_valid_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

std::filesystem::path meeting_dir(std::string_view id) { return base_dir() / std::string(id); }

json::Value to_json(const Meta& meta) {
  json::Value value = json::Value::object();
  value["id"] = meta.id;
  value["title"] = meta.title;
  value["started"] = meta.started;
  value["seconds"] = meta.seconds;
  value["status"] = meta.status;
  value["stage"] = meta.stage;
  value["error"] = meta.error;
  value["warnings"] = meta.warnings;
  return value;
}

namespace {

struct StageEntry {
  StageCode code;
  std::string_view text;
  std::string_view name;  // step_name
};
constexpr StageEntry kStages[] = {
    {StageCode::Transcribing, kStageTranscribing, "transcribing"},
    {StageCode::Summarizing, kStageSummarizing, "summarizing"},
    {StageCode::TranscriptionFailed, kStageTranscriptionFailed, "transcription_failed"},
    {StageCode::SummaryFailed, kStageSummaryFailed, "summary_failed"},
    {StageCode::Interrupted, kStageInterrupted, "interrupted"},
};

const StageEntry* entry_of(StageCode code) {
  for (const auto& entry : kStages)
    if (entry.code == code) return &entry;
  return nullptr;
}

StageCode code_of_name(std::string_view name) {
  for (const auto& entry : kStages)
    if (entry.name == name) return entry.code;
  return StageCode::None;
}

// Records of earlier versions hold the texts alone, each written from one of
// the constants above; this reads them back as the codes they stood for.
MetaCodes legacy_codes(const Meta& meta) {
  MetaCodes codes;
  for (const auto& entry : kStages)
    if (meta.stage == entry.text) codes.stage = entry.code;
  if (meta.error.ends_with(kSignedOutError)) codes.error = ErrorCode::SignedOut;
  return codes;
}

}  // namespace

std::string_view stage_text(StageCode code) {
  const StageEntry* entry = entry_of(code);
  return entry ? entry->text : std::string_view();
}

std::string_view step_name(StageCode code) {
  const StageEntry* entry = entry_of(code);
  return entry ? entry->name : std::string_view();
}

MetaCodes codes_of(const Meta& meta) { return meta.codes ? *meta.codes : legacy_codes(meta); }

bool is_signed_out(const Meta& meta) {
  return meta.status == kStatusError && codes_of(meta).error == ErrorCode::SignedOut;
}

void set_stage(Meta& meta, StageCode code) {
  meta.stage = std::string(stage_text(code));
  if (!meta.codes) meta.codes = codes_of(meta);
  meta.codes->stage = code;
}

json::Value to_page_json(const Meta& meta) {
  json::Value value = to_json(meta);
  value["step"] = step_name(codes_of(meta).stage);
  value["signed_out"] = is_signed_out(meta);
  return value;
}

std::string to_file_text(const Meta& meta) {
  json::Value value = to_json(meta);
  if (meta.codes) {
    value["stage_code"] = step_name(meta.codes->stage);
    value["error_code"] = meta.codes->error == ErrorCode::SignedOut ? kSignedOutCode : "";
  }
  return json::to_pretty(value);
}

Result<Meta> parse_meta(std::string_view text) {
  const json::Value value = TRY(json::parse_strict(text));
  if (!value.is_object()) return fail("meta.json does not hold an object");
  Meta meta;
  meta.id = TRY(required_string(value, "id"));
  meta.title = TRY(required_string(value, "title"));
  meta.started = TRY(required_string(value, "started"));
  const auto seconds = TRY(json::get_u64(value, "seconds"));
  if (!seconds) return fail(missing("seconds"));
  meta.seconds = *seconds;
  meta.status = TRY(required_string(value, "status"));
  meta.stage = TRY(optional_string(value, "stage"));
  meta.error = TRY(optional_string(value, "error"));
  meta.warnings = TRY(optional_string_list(value, "warnings"));
  const auto stage_code = TRY(json::get_string(value, "stage_code"));
  const auto error_code = TRY(json::get_string(value, "error_code"));
  if (stage_code || error_code) {
    meta.codes = MetaCodes{
        .stage = code_of_name(stage_code.value_or("")),
        .error = error_code == kSignedOutCode ? ErrorCode::SignedOut : ErrorCode::None,
    };
  }
  return meta;
}

namespace {

std::optional<Meta> read_meta_file(std::string_view id) {
  const auto text = fs::read_file(meeting_dir(id) / kMetaFileName, kMetaReadLimit);
  if (!text) return std::nullopt;
  auto meta = parse_meta(*text);
  if (!meta) return std::nullopt;
  // A meeting is its folder: a copied folder holds the original's id, and
  // every command must act on the copy.
  meta->id = std::string(id);
  return std::move(*meta);
}

Result<void> write_meta_file(const Meta& meta) {
  // The id may come from a file on disk; it must not lead out of the base folder.
  if (!is_valid_id(meta.id)) return fail(fmt::format("{}: not a meeting folder name", meta.id));
  const auto folder = meeting_dir(meta.id);
  (void)fs::create_dirs(folder);
  // Replaced rather than rewritten in place, so that a reader or a crash never
  // meets a half-written record (which would hide the meeting).
  return fs::replace_file_atomically(folder / kMetaFileName, to_file_text(meta));
}

bool folder_exists(std::string_view id) {
  std::error_code error;
  return std::filesystem::is_directory(meeting_dir(id), error);
}

}  // namespace

KeptRecords& kept_records() {
  static KeptRecords records(write_meta_file, folder_exists);
  return records;
}

std::optional<Meta> read_meta(std::string_view id) {
  if (!is_valid_id(id)) return std::nullopt;
  if (auto kept = kept_records().read(id)) return kept;
  return read_meta_file(id);
}

Result<void> write_meta(const Meta& meta) {
  if (!is_valid_id(meta.id)) return write_meta_file(meta);
  return kept_records().write(meta, KeepOnFailure::No);
}

Result<void> write_meta_kept(const Meta& meta) {
  if (!is_valid_id(meta.id)) return write_meta_file(meta);
  return kept_records().write(meta, KeepOnFailure::Yes);
}

std::vector<std::string> collect_entry_names(const std::function<EntryRead()>& next) {
  std::vector<std::string> names;
  int failed_in_a_row = 0;
  for (;;) {
    EntryRead entry = next();
    if (entry.kind == EntryRead::Kind::End) break;
    if (entry.kind == EntryRead::Kind::Failed) {
      // A stream that keeps failing will not recover; stop rather than spin.
      if (++failed_in_a_row >= kMaxFailedEntries) break;
      continue;
    }
    failed_in_a_row = 0;
    if (entry.name != "." && entry.name != "..") names.push_back(std::move(entry.name));
  }
  return names;
}

std::vector<Meta> list_meta() {
  std::vector<Meta> metas;
  DIR* dir = ::opendir(base_dir().c_str());
  if (!dir) return metas;
  const auto names = collect_entry_names([dir] {
    errno = 0;
    if (const dirent* entry = ::readdir(dir)) return EntryRead{EntryRead::Kind::Name, entry->d_name};
    return EntryRead{errno != 0 ? EntryRead::Kind::Failed : EntryRead::Kind::End, {}};
  });
  ::closedir(dir);
  for (const auto& name : names)
    if (auto meta = read_meta(unicode::decode_lossy(name))) metas.push_back(std::move(*meta));
  // std::string compares like memcmp, i.e. byte by byte.
  std::stable_sort(metas.begin(), metas.end(), [](const Meta& a, const Meta& b) { return a.started > b.started; });
  return metas;
}

std::string sanitize_title(std::string_view title) {
  // The removed characters are ASCII, and ASCII bytes never occur inside a
  // multi-byte UTF-8 sequence, so removing bytes is safe.
  // Line breaks, controls and bidirectional overrides would reach folder and
  // file names and headings, where they forge lines or reorder the name.
  const std::string cleaned = unicode::clean_text(title, unicode::CleanFor::Name);
  std::string kept;
  kept.reserve(cleaned.size());
  for (const char c : cleaned)
    if (kRemovedFromTitles.find(c) == std::string_view::npos) kept += c;
  return std::string(unicode::take_scalars(unicode::trim(kept), kMaxTitleScalars));
}

std::string format_folder_time(std::chrono::system_clock::time_point when) {
  const LocalTime local = local_time(when);
  const auto& t = local.fields;
  return fmt::format("{:04}-{:02}-{:02} {:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
}

std::string format_started(std::chrono::system_clock::time_point when) {
  const LocalTime local = local_time(when);
  const auto& t = local.fields;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, fraction(local.nanoseconds), utc_offset(t.tm_gmtoff));
}

std::string folder_name(std::chrono::system_clock::time_point when, std::string_view clean_title) {
  std::string name = format_folder_time(when);
  if (!clean_title.empty()) name = fmt::format("{} {}", name, clean_title);
  return name;
}

void set_status(Meta& meta, std::string status, StageCode stage, EventSink& events) {
  meta.status = std::move(status);
  set_stage(meta, stage);
  // The run goes on when the record cannot be saved; the event still tells
  // the window where it stands.
  (void)write_meta_kept(meta);
  events.emit(bridge::kEventMeeting, to_page_json(meta));
}

}  // namespace corvalen::store
