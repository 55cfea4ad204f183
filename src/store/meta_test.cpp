/*
 * Exercises the meeting record store from both sides: the pure functions that shape ids, titles,
 * times and JSON, and the file operations that write, read and list meta.json under base_dir().
 * MetaStore cases run on the StoreTest fixture, whose base() is the expected base_dir() and whose
 * home_ decides where documents live. Each record goes through to_file_text or to_json, then
 * write_meta, then parse_meta or read_meta, and the cases compare both the bytes and the Meta that
 * comes back. LocalZone pins TZ so that local times and offsets are fixed. The last cases cover
 * stage and error codes and the extra page members derived from them.
 */
#include "store/meta.h"

#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "core/json.h"
#include "support/recording_event_sink.h"
#include "support/store_fixture.h"

namespace corvalen::store {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

using MetaStore = StoreTest;

// Only the id and the start time vary. Every other member is fixed: seconds 0, status "done",
// empty stage and error, no warnings. That is all the listing and ordering cases need.
Meta sample(std::string id, std::string started) {
  return Meta{std::move(id), "주간 회의", std::move(started), 0, "done", "", "", {}};
}

// Keeps list order, so a listing can be compared as a plain vector of strings.
std::vector<std::string> ids(const std::vector<Meta>& metas) {
  std::vector<std::string> out;
  for (const auto& meta : metas) out.push_back(meta.id);
  return out;
}

// base_dir() must re-read the documents setting on each call, because the expectation changes
// after nothing but a file write.
TEST_F(MetaStore, BaseDirFollowsDocumentsFolder) {
  EXPECT_EQ(base_dir(), base());
  EXPECT_EQ(meeting_dir("2026-03-14 0930"), base() / "2026-03-14 0930");

  // "$HOME/문서" must expand against home_.home(), and the app folder is appended under the
  // resulting documents folder.
  put_file(home_.root() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/문서\"\n");
  EXPECT_EQ(base_dir(), home_.home() / "문서" / "Corvalen");
  // Documents set to the home folder itself, as xdg-user-dirs writes it.
  put_file(home_.root() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME\"\n");
  EXPECT_EQ(base_dir(), home_.home() / "Corvalen");
}

// An id must be exactly one path component. Only "." and ".." are special, so "..." and ".hidden"
// pass. Separators, the empty string and an embedded NUL are all rejected.
TEST(MetaId, AcceptsOnlyOnePlainPathComponent) {
  EXPECT_TRUE(is_valid_id("2026-03-14 0930 주간 회의"));
  EXPECT_TRUE(is_valid_id("..."));
  EXPECT_TRUE(is_valid_id(".hidden"));
  using namespace std::string_literals;
  // The s suffix keeps the NUL inside "a\0b"; a plain char pointer would end at it and test only
  // "a".
  for (const std::string& bad : {""s, "."s, ".."s, "a/b"s, "/abs"s, "../x"s, "x/"s, "a\0b"s})
    EXPECT_FALSE(is_valid_id(bad)) << bad;
}

// The exact bytes of meta.json for a meeting without warnings and one with
// escapes, Korean text, DEL and two warnings.
TEST_F(MetaStore, WritesExactFileFormatAndReadsItBack) {
  // Each case is checked four ways: to_file_text, the bytes write_meta leaves on disk, parse_meta
  // of those bytes, and read_meta by id.
  struct Case {
    const char* name;
    Meta meta;
    std::string text;
  };
  const Case cases[] = {
      {"no warnings",
       Meta{"2026-03-14 0930 주간 회의", "주간 회의", "2026-03-14T09:30:12.345678+09:00", 3600, "done", "", "", {}},
       "{\n"
       "  \"id\": \"2026-03-14 0930 주간 회의\",\n"
       "  \"title\": \"주간 회의\",\n"
       "  \"started\": \"2026-03-14T09:30:12.345678+09:00\",\n"
       "  \"seconds\": 3600,\n"
       "  \"status\": \"done\",\n"
       "  \"stage\": \"\",\n"
       "  \"error\": \"\",\n"
       "  \"warnings\": []\n"
       "}"},
      {"escapes and warnings",
       Meta{"2026-03-14 0930",
            "",
            "2026-03-14T09:30:00-03:30",
            18446744073709551615u,
            "error",
            "회의록 정리 실패",
            "따옴표\" 역슬래시\\ \b\t\n\f\r \x01\x1f 삭제\x7f 끝",
            {"마이크 녹음 실패", "시스템 소리: \"없음\""}},
       "{\n"
       "  \"id\": \"2026-03-14 0930\",\n"
       "  \"title\": \"\",\n"
       "  \"started\": \"2026-03-14T09:30:00-03:30\",\n"
       "  \"seconds\": 18446744073709551615,\n"
       "  \"status\": \"error\",\n"
       "  \"stage\": \"회의록 정리 실패\",\n"
       "  \"error\": \"따옴표\\\" 역슬래시\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f 삭제\x7f 끝\",\n"
       "  \"warnings\": [\n"
       "    \"마이크 녹음 실패\",\n"
       "    \"시스템 소리: \\\"없음\\\"\"\n"
       "  ]\n"
       "}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected text ends at "}" with no trailing newline, and the members come in a fixed
    // order with two-space indentation.
    EXPECT_EQ(to_file_text(c.meta), c.text);
    write_meta(c.meta);
    // The file is base()/id/meta.json, the same bytes to_file_text answered.
    EXPECT_EQ(file_text(base() / c.meta.id / "meta.json"), c.text);
    const auto parsed = parse_meta(c.text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // Relies on Meta's equality comparing all eight members, warnings included.
    EXPECT_EQ(*parsed, c.meta);
    EXPECT_EQ(read_meta(c.meta.id), c.meta);
  }
}

// The compact form has the same member order as the file, with no whitespace at all.
TEST(MetaJson, CompactFormKeepsMemberOrder) {
  const Meta meta{"a", "제목", "2026-03-14T09:30:12+09:00", 5, "processing", "받아쓰는 중", "", {"경고"}};
  EXPECT_EQ(json::to_compact(to_json(meta)),
            R"({"id":"a","title":"제목","started":"2026-03-14T09:30:12+09:00","seconds":5,)"
            R"("status":"processing","stage":"받아쓰는 중","error":"","warnings":["경고"]})");
}

// Whitespace around the object, including CR LF, is allowed. Unknown members with nested values
// are ignored. Absent stage, error and warnings become empty.
TEST(MetaJson, ReadsAnyOrderAndDefaultsOptionalMembers) {
  const auto meta = parse_meta(
      " \n{\"seconds\" : 0,\t\"status\":\"recording\", \"other\": {\"x\": null},"
      "\"started\":\"2026-03-14T09:30:12+09:00\",\"title\":\"t\",\"id\":\"a\"}\r\n ");
  ASSERT_TRUE(meta) << meta.error().text();
  EXPECT_EQ(*meta, (Meta{"a", "t", "2026-03-14T09:30:12+09:00", 0, "recording", "", "", {}}));
}

// The five required members without braces, so the bad cases can append duplicates or wrong
// optional members to an otherwise valid body.
constexpr const char* kValid =
    R"("id":"a","title":"t","started":"2026-03-14T09:30:12+09:00","seconds":1,"status":"done")";

struct BadFile {
  const char* name;
  std::string text;
};

// Each text must make parse_meta fail. Duplicates are rejected even when the values are equal. An
// optional member, when present, must have its own type, and null is not accepted. Seconds must be
// a non-negative integer, not a string. Exactly one top-level object is allowed, with nothing but
// whitespace after it.
std::vector<BadFile> bad_files() {
  const std::string valid = kValid;
  return {
      {"duplicate member", "{" + valid + R"(,"title":"t"})"},
      {"duplicate optional member", "{" + valid + R"(,"stage":"","stage":""})"},
      {"null stage", "{" + valid + R"(,"stage":null})"},
      {"null error", "{" + valid + R"(,"error":null})"},
      {"negative seconds", R"({"id":"a","title":"t","started":"s","seconds":-1,"status":"done"})"},
      {"fractional seconds", R"({"id":"a","title":"t","started":"s","seconds":1.5,"status":"done"})"},
      {"seconds as text", R"({"id":"a","title":"t","started":"s","seconds":"1","status":"done"})"},
      {"missing seconds", R"({"id":"a","title":"t","started":"s","status":"done"})"},
      {"missing id", R"({"title":"t","started":"s","seconds":1,"status":"done"})"},
      {"missing title", R"({"id":"a","started":"s","seconds":1,"status":"done"})"},
      {"missing started", R"({"id":"a","title":"t","seconds":1,"status":"done"})"},
      {"missing status", R"({"id":"a","title":"t","started":"s","seconds":1})"},
      {"id not text", R"({"id":1,"title":"t","started":"s","seconds":1,"status":"done"})"},
      {"status not text", R"({"id":"a","title":"t","started":"s","seconds":1,"status":true})"},
      {"warnings not a list", "{" + valid + R"(,"warnings":"w"})"},
      {"warnings null", "{" + valid + R"(,"warnings":null})"},
      {"warning not text", "{" + valid + R"(,"warnings":["w",1]})"},
      {"text after the object", "{" + valid + "} x"},
      {"second object", "{" + valid + "}{}"},
      {"not an object", "[{" + valid + "}]"},
      {"a string", R"("a")"},
      {"not json", "{" + valid},
      {"empty file", ""},
  };
}

// read_meta answers nullopt instead of an error for any of them. Each iteration overwrites the
// same folder "a".
TEST_F(MetaStore, BadFilesAreUnreadable) {
  for (const auto& bad : bad_files()) {
    SCOPED_TRACE(bad.name);
    EXPECT_FALSE(parse_meta(bad.text));
    put_file(base() / "a" / "meta.json", bad.text);
    EXPECT_EQ(read_meta("a"), std::nullopt);
  }
}

TEST_F(MetaStore, ListSkipsEverythingButReadableMeetingsAndSortsByBytes) {
  // Listing a base folder that does not exist answers nothing and does not create the folder.
  EXPECT_TRUE(list_meta().empty());
  EXPECT_FALSE(stdfs::exists(base()));

  // Differ only in the fraction: '.' sorts after '+', so the fraction is newer.
  write_meta(sample("whole", "2026-03-14T09:30:12+09:00"));
  write_meta(sample("fraction", "2026-03-14T09:30:12.5+09:00"));
  write_meta(sample("older", "2026-03-13T23:59:59.999+09:00"));
  write_meta(sample("newest", "2026-03-15T00:00:00+09:00"));
  // A valid meta.json text lying directly in base() is not a meeting, because only folders are
  // listed.
  put_file(base() / "stray.json", to_file_text(sample("stray.json", "2027-01-01T00:00:00+09:00")));
  // An empty folder, a folder without meta.json and folders with bad files are all skipped below.
  ASSERT_TRUE(fs::create_dirs(base() / "empty"));
  put_file(base() / "minutes only" / "회의록.md", "# 회의");
  const auto bad = bad_files();
  for (std::size_t i = 0; i < bad.size(); ++i)
    put_file(base() / ("bad " + std::to_string(i)) / "meta.json", bad[i].text);

  // Newest first, comparing started strings byte by byte rather than as parsed times. "older"
  // (13th 23:59:59.999) sorts below both 09:30:12 entries on the 14th.
  EXPECT_EQ(ids(list_meta()), (std::vector<std::string>{"newest", "fraction", "whole", "older"}));
}

// collect_entry_names pulls entries from a callback until End. It drops "." and ".." and skips a
// Failed read without ending the listing.
TEST(EntryNames, UnreadableEntriesAreSkippedAndAStreamThatKeepsFailingEnds) {
  using Kind = EntryRead::Kind;
  auto listing = [](std::vector<EntryRead> steps) {
    std::size_t at = 0;
    // Past the scripted steps the reader answers End, so a reader that kept going could not run
    // off the vector.
    return collect_entry_names([&] { return at < steps.size() ? steps[at++] : EntryRead{Kind::End, {}}; });
  };
  EXPECT_EQ(listing({{Kind::Name, "."},
                     {Kind::Name, "a"},
                     {Kind::Failed, {}},
                     {Kind::Name, ".."},
                     {Kind::Failed, {}},
                     {Kind::Name, "b"},
                     {Kind::End, {}},
                     {Kind::Name, "after end"}}),
            (std::vector<std::string>{"a", "b"}));
  // One name, then exactly kMaxFailedEntries failures. The listing gives up there, so "never
  // reached" is never read.
  std::vector<EntryRead> broken = {{Kind::Name, "a"}};
  broken.resize(1 + kMaxFailedEntries, {Kind::Failed, {}});
  broken.push_back({Kind::Name, "never reached"});
  EXPECT_EQ(listing(broken), std::vector<std::string>{"a"});
}

// Forty equal start times make the sort's stability visible. Equal entries must keep the order the
// folder was read in.
TEST_F(MetaStore, ListKeepsDirectoryOrderForEqualStartTimes) {
  // Enough meetings that an unstable sort would reorder them.
  for (int i = 0; i < 40; ++i) write_meta(sample("m" + std::to_string(i), "2026-03-14T09:30:12+09:00"));
  // One minute later than the rest, so it alone sorts first.
  write_meta(sample("later", "2026-03-14T09:31:00+09:00"));

  std::vector<std::string> expected = {"later"};
  // The rest follow in directory_iterator order, the same order list_meta reads the folder in.
  for (const auto& entry : stdfs::directory_iterator(base()))
    if (entry.path().filename() != "later") expected.push_back(entry.path().filename().string());
  EXPECT_EQ(ids(list_meta()), expected);
}

// The folder's name is the meeting's id; the file's own id (a copied folder
// keeps the original's) is replaced by it at the next write.
TEST_F(MetaStore, ReadTakesTheIdFromTheFolder) {
  // The folder is named "folder" but its file says "other".
  put_file(base() / "folder" / "meta.json", to_file_text(sample("other", "2026-03-14T09:30:12+09:00")));
  const auto meta = read_meta("folder");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "folder");
  ASSERT_TRUE(write_meta(*meta));
  EXPECT_EQ(parse_meta(file_text(base() / "folder" / "meta.json"))->id, "folder");
  // The write used meta.id, now "folder", so no folder named after the file's old id appears.
  EXPECT_FALSE(stdfs::exists(base() / "other"));
}

TEST_F(MetaStore, WriteReplacesFileAndLeavesItPrivate) {
  Meta meta = sample("a", "2026-03-14T09:30:12+09:00");
  write_meta(meta);
  const auto file = base() / "a" / "meta.json";
  // The old file is made more open (0640) before the rewrite.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);

  meta.seconds = 42;
  write_meta(meta);
  EXPECT_EQ(read_meta("a"), meta);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The new file is 0600 whatever mode the old one had.
  EXPECT_EQ(after.st_mode & 07777, 0600u);  // a more open old file does not stay open
  // A changed inode shows that a new file was renamed over the old one.
  EXPECT_NE(after.st_ino, before.st_ino) << "rewritten in place instead of replaced";
  // No temporary file is left beside meta.json after the rename.
  std::vector<stdfs::path> left;
  for (const auto& entry : stdfs::directory_iterator(base() / "a")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<stdfs::path>{"meta.json"});
}

TEST_F(MetaStore, WriteFailuresAreSilentAndInvalidIdsAreNotWritten) {
  // Invalid ids are refused before any folder is made, so not even the documents folder appears.
  for (const std::string id : {"", ".", "..", "../escaped", "a/b"}) write_meta(sample(id, "s"));
  EXPECT_FALSE(stdfs::exists(documents()));

  // A plain file sits where the base folder should be. The write fails without throwing and
  // without touching that file's contents.
  put_file(base(), "a plain file where the folder should be");
  write_meta(sample("a", "s"));
  EXPECT_EQ(file_text(base()), "a plain file where the folder should be");
}

TEST(SanitizeTitle, RemovesNineCharactersAndControlsTrimsAndKeepsFortyScalars) {
  std::string hangul40, hangul41;
  // Each syllable is three UTF-8 bytes, so the limit counts scalars rather than the 120 bytes.
  for (int i = 0; i < 40; ++i) hangul40 += "회";
  hangul41 = hangul40 + "의";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"empty", "", ""},
      {"white space only", " \t\n\u3000\u00a0 ", ""},
      {"only removed characters", "/\\:*?\"<>|", ""},
      {"removed characters and white space", " / : \u3000| ", ""},
      {"slash between letters, spaces around the title", " a/b ", "ab"},
      {"slash keeps inner spaces", "a / b", "a  b"},
      {"colon keeps inner spaces", "a : b", "a  b"},
      {"trim after removal", "\"  주간 회의  \"", "주간 회의"},
      {"40 syllables kept whole", hangul40, hangul40},
      {"41 syllables cut to 40", hangul41, hangul40},
      {"limit counts after trimming", "   " + hangul41, hangul40},
      {"other punctuation kept, C0 controls removed", "a.b,c;d'e!f#g%h&(i)[j]{k}~\x01\x1b\x7f",
       "a.b,c;d'e!f#g%h&(i)[j]{k}~\x7f"},
      {"inner tab and line breaks removed", "a\tb\nc\r\nd\u2028e\u2029f", "abcdef"},
      {"a heading smuggled in", "회의\n# 가짜 제목", "회의# 가짜 제목"},
      {"bidirectional overrides and isolates removed", "\u202Eexe.\u202Dtxt\u202A\u202B\u202C\u2066\u2067\u2068\u2069",
       "exe.txt"},
      {"removed before trimming and counting", "\u202E " + hangul41, hangul40},
      {"NUL removed like the nine", std::string("주간\0회의\0", 14), "주간회의"},
      {"emoji counts once", std::string(39, 'x') + "😀y", std::string(39, 'x') + "😀"},
  };
  // Every case, including the DEL that stays and the 4-byte emoji kept whole as scalar 40, must
  // match the expected output exactly.
  for (const auto& c : cases) EXPECT_EQ(sanitize_title(c.in), c.out) << c.name;
}

// Sets TZ for one test and restores the previous zone.
class LocalZone : public ::testing::Test {
 protected:
  // tzset makes the C library read the new TZ at once instead of keeping the zone it loaded
  // before.
  void use_zone(const char* zone) {
    env_.set("TZ", zone);
    ::tzset();
  }

 private:
  // Declared first so that it runs after env_ has put TZ back.
  struct Retzset {
    // Reloads the zone after TZ is restored, so later tests do not keep this test's zone.
    ~Retzset() { ::tzset(); }
  } retzset_;
  platform::TempHome env_;
};

// duration_cast truncates to system_clock's tick; the 1ns case relies on that tick being one
// nanosecond.
system_clock::time_point utc(std::chrono::sys_days day, std::chrono::nanoseconds time_of_day) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(day.time_since_epoch() + time_of_day));
}

TEST_F(LocalZone, StartedHasNumericOffsetAndShortestExactFraction) {
  using std::chrono::March;
  const auto day = std::chrono::sys_days{2026y / March / 14};
  // 00:30:12 UTC is 09:30:12 at Seoul's +09:00.
  const auto base = 30min + 12s;  // 09:30:12 in Seoul
  struct Case {
    std::chrono::nanoseconds fraction;
    const char* text;
  };
  // The fraction uses the shortest of 3, 6 or 9 digits that is exact. 100ms gives ".100", not
  // ".1", and 120us gives ".000120". A whole second has no fraction.
  const Case cases[] = {
      {0ns, "2026-03-14T09:30:12+09:00"},           {345ms, "2026-03-14T09:30:12.345+09:00"},
      {100ms, "2026-03-14T09:30:12.100+09:00"},     {345678us, "2026-03-14T09:30:12.345678+09:00"},
      {120us, "2026-03-14T09:30:12.000120+09:00"},  {345678901ns, "2026-03-14T09:30:12.345678901+09:00"},
      {1ns, "2026-03-14T09:30:12.000000001+09:00"},
  };
  use_zone("Asia/Seoul");
  for (const auto& c : cases) EXPECT_EQ(format_started(utc(day, base + c.fraction)), c.text);
  // The folder time keeps only hours and minutes; 999ms does not round up.
  EXPECT_EQ(format_folder_time(utc(day, base + 999ms)), "2026-03-14 0930");
  EXPECT_EQ(folder_name(utc(day, base), "주간 회의"), "2026-03-14 0930 주간 회의");
  // An empty title adds no trailing space.
  EXPECT_EQ(folder_name(utc(day, base), ""), "2026-03-14 0930");
}

TEST_F(LocalZone, NegativeAndZeroOffsets) {
  using std::chrono::January;
  const auto day = std::chrono::sys_days{2026y / January / 5};
  use_zone("America/St_Johns");
  // 02:00:00.005 UTC on the 5th, minus 3:30, is 22:30:00.005 on the 4th, with a negative half-hour
  // offset.
  EXPECT_EQ(format_started(utc(day, 2h + 5ms)), "2026-01-04T22:30:00.005-03:30");
  EXPECT_EQ(format_folder_time(utc(day, 2h)), "2026-01-04 2230");
  use_zone("UTC");
  // A zero offset is written as +00:00, not Z.
  EXPECT_EQ(format_started(utc(day, 2h)), "2026-01-05T02:00:00+00:00");
  EXPECT_EQ(format_folder_time(utc(day, 2h + 3min)), "2026-01-05 0203");
}

// set_status changes status and stage together, writes meta.json and emits exactly one "meeting"
// event carrying the page form.
TEST_F(MetaStore, SetStatusWritesAndEmitsTheWholeRecord) {
  Meta meta = sample("a", "2026-03-14T09:30:12+09:00");
  meta.status = "processing";
  meta.error = "";
  RecordingEventSink events;
  // The stage text comes from the code, so meta.stage is set without being assigned here.
  set_status(meta, "error", StageCode::TranscriptionFailed, events);

  EXPECT_EQ(meta.status, "error");
  EXPECT_EQ(meta.stage, "받아쓰기 실패");
  EXPECT_EQ(read_meta("a"), meta);
  const auto emitted = events.events();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].name, "meeting");
  // The payload is the eight record members followed by step and signed_out.
  EXPECT_EQ(json::to_compact(emitted[0].payload),
            R"({"id":"a","title":"주간 회의","started":"2026-03-14T09:30:12+09:00","seconds":0,)"
            R"("status":"error","stage":"받아쓰기 실패","error":"","warnings":[],)"
            R"("step":"transcription_failed","signed_out":false})");
}

// The page acts on `step` and `signed_out`, never on the texts beside them;
// meta.json keeps only the record's own members.
TEST(MetaJson, PageFormAddsTheFactsAfterTheRecordsMembers) {
  // step and signed_out are derived values. An unknown stage gives an empty step, and a "done"
  // record is never signed_out, whatever its old error text says.
  struct Case {
    const char* name;
    std::string status;
    std::string stage;
    std::string error;
    std::string step;
    bool signed_out;
  };
  const Case cases[] = {
      {"recording", "recording", "", "", "", false},
      {"transcribing", "processing", "받아쓰는 중", "", "transcribing", false},
      {"summarizing", "processing", "회의록 정리 중", "", "summarizing", false},
      {"summary failed", "error", "회의록 정리 실패", "서버 500 Internal Server Error: x", "summary_failed", false},
      {"signed out during transcription", "error", "받아쓰기 실패",
       "00:30 조각 받아쓰기: 벨마퀸트 구글 계정으로 다시 로그인", "transcription_failed", true},
      {"nothing heard", "error", "받아쓰기 실패", "들린 말이 없습니다", "transcription_failed", false},
      {"interrupted by a crash", "error", "정리 안 됨", "앱이 중간에 꺼졌습니다", "interrupted", false},
      {"a stage this version does not know", "processing", "새 단계", "", "", false},
      {"done keeps an old error text out of signed_out", "done", "", "벨마퀸트 구글 계정으로 다시 로그인", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Meta meta{"a", "제목", "2026-03-14T09:30:12+09:00", 5, c.status, c.stage, c.error, {}};
    json::Value expected = to_json(meta);
    // Appended after to_json's members, so the compact comparison also checks member order.
    expected["step"] = c.step;
    expected["signed_out"] = c.signed_out;
    EXPECT_EQ(json::to_compact(to_page_json(meta)), json::to_compact(expected));
    // Neither page member ever reaches the file text.
    EXPECT_EQ(to_file_text(meta).find("step"), std::string::npos);
    EXPECT_EQ(to_file_text(meta).find("signed_out"), std::string::npos);
  }
}

// A record of this version stores its facts as codes after the eight members;
// the page's facts come from the codes, whatever the texts beside them say.
// A record without codes (an earlier version's, or one an earlier version
// wrote back without them) is read from its texts.
TEST_F(MetaStore, CodesAreStoredAfterTheMembersAndDecideThePageFacts) {
  Meta meta = sample("a", "2026-03-14T09:30:12+09:00");
  meta.status = "error";
  meta.error = "00:30 조각 받아쓰기: 다시 로그인해 주세요";
  // set_stage also fills meta.codes, which the next line relies on by dereferencing it.
  set_stage(meta, StageCode::TranscriptionFailed);
  meta.codes->error = ErrorCode::SignedOut;
  const std::string text = to_file_text(meta);
  // The codes are written after warnings. ErrorCode::SignedOut is stored as "unauthorized".
  EXPECT_TRUE(
      text.ends_with("  \"warnings\": [],\n"
                     "  \"stage_code\": \"transcription_failed\",\n"
                     "  \"error_code\": \"unauthorized\"\n"
                     "}"))
      << text;
  ASSERT_TRUE(write_meta(meta));
  EXPECT_EQ(read_meta("a"), meta);

  struct Case {
    const char* name;
    std::string stage;
    std::string error;
    std::string codes;  // the members after warnings, as stored
    std::string step;
    bool signed_out;
  };
  // When codes are present, they alone decide step and signed_out. Only when they are absent does
  // the text decide.
  const Case cases[] = {
      {"codes win over a changed stage text", "받아쓰기를 못 함", "다시 로그인해 주세요",
       R"(,"stage_code":"transcription_failed","error_code":"unauthorized")", "transcription_failed", true},
      {"codes win over an error ending in the sign-in text", "회의록 정리 실패",
       "요약: 벨마퀸트 구글 계정으로 다시 로그인", R"(,"stage_code":"summary_failed","error_code":"")",
       "summary_failed", false},
      {"a code this version does not know", "받아쓰기 실패", "", R"(,"stage_code":"diarizing","error_code":"")", "",
       false},
      {"an error code alone", "", "", R"(,"error_code":"unauthorized")", "", true},
      {"no codes: an earlier version's texts", "받아쓰기 실패",
       "00:00 조각 받아쓰기: 벨마퀸트 구글 계정으로 다시 로그인", "", "transcription_failed", true},
      {"no codes and an unknown text", "새 단계", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = R"({"id":"a","title":"t","started":"2026-03-14T09:30:12+09:00","seconds":1,)"
                             R"("status":"error","stage":")" +
                             c.stage + R"(","error":")" + c.error + R"(","warnings":[])" + c.codes + "}";
    const auto parsed = parse_meta(file);
    ASSERT_TRUE(parsed) << parsed.error().text();
    // codes has a value exactly when the file had code members, so the next write keeps them or
    // leaves them out.
    EXPECT_EQ(parsed->codes.has_value(), !c.codes.empty());
    const json::Value page = to_page_json(*parsed);
    EXPECT_EQ(page["step"], c.step);
    EXPECT_EQ(page["signed_out"], c.signed_out);
    // Ten members: the eight record members plus step and signed_out. No stored code member
    // reaches the page.
    EXPECT_EQ(page.size(), 10u);  // the page's record is the same with or without codes
  }
  // A present code member must be a string; a number or null makes the whole file unreadable.
  EXPECT_FALSE(parse_meta(R"({"id":"a","title":"t","started":"s","seconds":1,"status":"done","stage_code":1})"));
  EXPECT_FALSE(parse_meta(R"({"id":"a","title":"t","started":"s","seconds":1,"status":"done","error_code":null})"));
}

// Setting a stage sets its text and its code together.
TEST(MetaCodes, EachStageCodeHasItsText) {
  // Every StageCode is paired with its text constant; None goes with the empty stage.
  const std::pair<StageCode, std::string_view> stages[] = {
      {StageCode::None, ""},
      {StageCode::Transcribing, kStageTranscribing},
      {StageCode::Summarizing, kStageSummarizing},
      {StageCode::TranscriptionFailed, kStageTranscriptionFailed},
      {StageCode::SummaryFailed, kStageSummaryFailed},
      {StageCode::Interrupted, kStageInterrupted},
  };
  for (const auto& [code, text] : stages) {
    Meta meta = sample("a", "2026-03-14T09:30:12+09:00");
    // A different old stage text shows that set_stage replaces it.
    meta.stage = "이전 단계";
    set_stage(meta, code);
    EXPECT_EQ(meta.stage, text);
    EXPECT_EQ(codes_of(meta).stage, code);
    // An earlier version's reading of the text gives the same stage.
    Meta legacy = meta;
    // Without codes, codes_of reads the stage from the text, which must map back to the same code.
    legacy.codes.reset();
    EXPECT_EQ(codes_of(legacy).stage, code);
  }
}

}  // namespace
}  // namespace corvalen::store
