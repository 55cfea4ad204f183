#pragma once
// The meeting record and the meeting folders. meta.json is the only record of
// a meeting; it is read afresh for every request.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/events.h"
#include "core/json.h"

namespace corvalen::store {

inline constexpr std::string_view kStatusRecording = "recording";
inline constexpr std::string_view kStatusProcessing = "processing";
inline constexpr std::string_view kStatusDone = "done";
inline constexpr std::string_view kStatusError = "error";

// Fixed names of the files in a meeting folder. Only the store opens them by
// name (meta.h, meeting_files.h); other subsystems ask it for the file.
inline constexpr std::string_view kMetaFileName = "meta.json";
// A larger meta.json is unreadable: it is read on the main thread for every list.
inline constexpr std::uint64_t kMetaReadLimit = 1 << 20;
inline constexpr std::string_view kMicFileName = "mic.wav";
inline constexpr std::string_view kSystemFileName = "system.wav";
inline constexpr std::string_view kTranscriptFileName = "받아쓰기.txt";
inline constexpr std::string_view kMinutesFileName = "회의록.md";

// Stage texts a meeting stores (shown to the user as they are). The facts
// behind them are StageCode values, stored beside the text.
inline constexpr std::string_view kStageTranscribing = "받아쓰는 중";
inline constexpr std::string_view kStageSummarizing = "회의록 정리 중";
inline constexpr std::string_view kStageTranscriptionFailed = "받아쓰기 실패";
inline constexpr std::string_view kStageSummaryFailed = "회의록 정리 실패";
inline constexpr std::string_view kStageInterrupted = "정리 안 됨";
// The end of a failed meeting's error when the backend refused the sign-in
// (HTTP 401): the stored token is void.
inline constexpr std::string_view kSignedOutError = "벨마퀸트 구글 계정으로 다시 로그인";
// The code of that failure: on the Error (Error::code) and as the stored
// error code (ErrorCode::SignedOut) in meta.json.
inline constexpr std::string_view kSignedOutCode = "unauthorized";

// What a processing stage is; None for no stage, and for a stored code this
// version does not know.
enum class StageCode { None, Transcribing, Summarizing, TranscriptionFailed, SummaryFailed, Interrupted };
// What a failure was, where a caller acts on it.
enum class ErrorCode { None, SignedOut };

// The codes behind a meeting's `stage` and `error` texts.
struct MetaCodes {
  StageCode stage = StageCode::None;
  ErrorCode error = ErrorCode::None;

  bool operator==(const MetaCodes&) const = default;
};

struct Meta {
  std::string id;
  std::string title;
  std::string started;  // RFC 3339, local offset
  std::uint64_t seconds = 0;
  std::string status;
  std::string stage;
  std::string error;
  std::vector<std::string> warnings;
  // The codes of `stage` and `error`. Records written before codes were
  // stored have none; their codes are then read from their texts
  // (legacy_codes), the one place that does so.
  std::optional<MetaCodes> codes = std::nullopt;

  bool operator==(const Meta&) const = default;
};

// ~/Documents/Corvalen (the platform's documents folder); the relative path
// "Corvalen" when no home directory is known. Not created here.
std::filesystem::path base_dir();

// True when `id` is one plain path component: not empty, no '/', not "." or
// "..", no NUL byte. Ids from the page are used only when this holds.
bool is_valid_id(std::string_view id);

// base_dir() / id. Callers pass ids that satisfy is_valid_id.
std::filesystem::path meeting_dir(std::string_view id);

// The record's eight members in their order, for the page (compact) and for
// meta.json (pretty, where to_file_text adds the codes).
json::Value to_json(const Meta& meta);
// The record as the page receives it (lists, reads, events, start and stop
// answers): to_json's members in their order, then the facts the page acts
// on, so it never reads them from display texts: `step` (step_name of the
// stage's code) and `signed_out` (is_signed_out). meta.json never holds these.
json::Value to_page_json(const Meta& meta);
// The text a stage code is shown as ("" for None).
std::string_view stage_text(StageCode code);
// "transcribing", "summarizing", "transcription_failed", "summary_failed",
// "interrupted"; "" for None. The page's `step` and the stored stage code.
std::string_view step_name(StageCode code);
// The record's codes: the stored ones, or for a record without them (written
// by an earlier version, which stored the texts alone) the codes its texts
// stood for: the stage text of each code, and an error ending in
// kSignedOutError for a failed meeting.
MetaCodes codes_of(const Meta& meta);
// True when the meeting failed because the sign-in no longer holds
// (status "error" and ErrorCode::SignedOut).
bool is_signed_out(const Meta& meta);
// Sets the stage's text and code.
void set_stage(Meta& meta, StageCode code);
// The exact bytes of meta.json: the eight members, then, for a record with
// codes, "stage_code" (step_name) and "error_code" (kSignedOutCode or "").
// Earlier versions ignore the two and write the record back without them.
std::string to_file_text(const Meta& meta);
// Parses meta.json strictly: fails on invalid JSON, text after the object, a
// duplicate member, a missing id/title/started/seconds/status, or a member of
// the wrong type (null included; seconds must be a non-negative integer).
// Missing stage and error read as empty, missing warnings as the empty list;
// unknown members are ignored. Without stage_code and error_code the record
// has no codes; an unknown code reads as None.
Result<Meta> parse_meta(std::string_view text);

// The record in meeting `id`'s folder; nothing when the id is not valid or the
// file is missing or unreadable. Its `id` is `id`, the folder's name, whatever
// the file says (a folder copied in a file manager keeps the original's), so
// the next write_meta puts the folder's name into the file.
std::optional<Meta> read_meta(std::string_view id);
// Creates the folder (0700 whatever the umask) and replaces meta.json atomically
// with to_file_text. A failure is "meta.json: {the system's text}"; callers
// that must go on may ignore it (the next write brings the file up to date).
// A record whose id is not valid is not written at all.
// A record kept in memory after a failed write_meta_kept (store/kept.h) is
// what read_meta and list_meta answer until it reaches the disk; a
// successful write_meta of the meeting replaces it.
Result<void> write_meta(const Meta& meta);
// Like write_meta, but a record that cannot be written is kept in memory as
// the meeting's record and written again at its next read (store/kept.h).
// For the writers whose record must not be lost to a full disk: the
// recording's start and stop, the processing run's status changes and the
// start-up repair.
Result<void> write_meta_kept(const Meta& meta);
// Every readable meeting under base_dir(), newest first (stable byte-wise sort
// on `started`, descending). Plain files, folders without a readable meta.json
// and an unlistable or missing base folder contribute nothing.
std::vector<Meta> list_meta();

// One step of reading a directory: an entry's name, an entry that could not
// be read, or the end.
struct EntryRead {
  enum class Kind { Name, Failed, End };
  Kind kind;
  std::string name;
};
// Consecutive unreadable entries after which a listing is given up.
inline constexpr int kMaxFailedEntries = 16;
// The names `next` yields until the end, without "." and "..". An unreadable
// entry is skipped; kMaxFailedEntries of them in a row end the listing.
std::vector<std::string> collect_entry_names(const std::function<EntryRead()>& next);

// Removes line breaks, C0 controls, bidirectional embeddings, overrides and
// isolates (unicode::clean_text) and / \ : * ? " < > |, trims Unicode white
// space, keeps 40 scalar values.
std::string sanitize_title(std::string_view title);

// Local time formats: "%Y-%m-%d %H%M" for folder names; RFC 3339 with the
// local offset and the shortest exact fraction (none, 3, 6 or 9 digits).
std::string format_folder_time(std::chrono::system_clock::time_point when);
std::string format_started(std::chrono::system_clock::time_point when);
// Folder name: the time, then a space and the cleaned title unless it is empty.
std::string folder_name(std::chrono::system_clock::time_point when, std::string_view clean_title);

// Sets status and stage (set_stage), writes meta.json (write_meta_kept) and
// emits "meeting" with the whole record (to_page_json) as payload. The
// caller sets the error and its code beforehand. Runs on the caller's thread.
void set_status(Meta& meta, std::string status, StageCode stage, EventSink& events);

}  // namespace corvalen::store
