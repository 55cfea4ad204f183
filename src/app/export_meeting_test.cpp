/*
 * Tests export_meeting against a meeting stored in a test home, using hooks that stand in for the
 * window. choose_path records every request and then either cancels or answers with the suggested
 * name inside an exports folder. print_page records its path and writes a fixed PDF. Tests flip
 * cancel_ or replace print_page to steer each case. They check file content, names, filter
 * patterns and 0600 modes, that cancels and refusals leave the folder untouched, and that printing
 * and write errors come back as text.
 */
#include "app/export_meeting.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "store/meetings.h"
#include "store/meta.h"
#include "support/store_fixture.h"

namespace corvalen::app {
namespace {

namespace stdfs = std::filesystem;

constexpr char kId[] = "2026-03-14 0905 주간 회의";
constexpr char kMinutes[] = "# 주간 회의\n\n- 예산 확정\n";
constexpr char kTranscript[] = "[00:01] 나: 안녕하세요\n[00:03] 상대: 네\n";

// A meeting in the test HOME, and hooks that answer the dialog with a file in
// an export folder (or cancel) and "print" a fixed PDF, recording what was
// asked.
class ExportTest : public store::StoreTest {
 protected:
  void SetUp() override {
    put_meeting(kMinutes, kTranscript);
    ASSERT_TRUE(fs::create_dirs(out()));
    // Captures this, so later changes to cancel_ take effect in the same hooks.
    hooks_.choose_path = [this](const platform::SaveRequest& request) -> Result<std::optional<stdfs::path>> {
      requests_.push_back(request);
      if (cancel_) return std::nullopt;
      return out() / request.suggested_name;
    };
    hooks_.print_page = [this](const stdfs::path& path) -> Result<void> {
      printed_to_ = path;
      return fs::write_file(path, "%PDF-1.5 minutes");
    };
  }

  // Both files are removed first, so a later call can drop one part. An empty argument means the
  // file is absent.
  void put_meeting(std::string_view minutes, std::string_view transcript) {
    const stdfs::path folder = base() / kId;
    put_file(folder / "meta.json",
             store::to_file_text({kId, "주간 회의", "2026-03-14T09:05:00+09:00", 2537, "done", "", "", {}}));
    stdfs::remove(folder / "회의록.md");
    stdfs::remove(folder / "받아쓰기.txt");
    if (!minutes.empty()) put_file(folder / "회의록.md", minutes);
    if (!transcript.empty()) put_file(folder / "받아쓰기.txt", transcript);
  }

  stdfs::path out() const { return home_.root() / "exports"; }

  // Masks off the file-type bits and keeps only the permission bits.
  static unsigned mode(const stdfs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
  }

  ExportHooks hooks_;
  std::vector<platform::SaveRequest> requests_;
  std::optional<stdfs::path> printed_to_;
  bool cancel_ = false;
};

TEST_F(ExportTest, EachFormatIsWrittenPrivatelyUnderItsSuggestedName) {
  struct Case {
    const char* format;
    const char* name;
    const char* filter;
    std::string content;
  };
  const Case cases[] = {
      {"pdf", "2026-03-14 주간 회의.pdf", "*.pdf", "%PDF-1.5 minutes"},
      {"markdown", "2026-03-14 주간 회의.md", "*.md",
       "# 주간 회의\n\n2026년 3월 14일 09:05 · 42분\n\n# 주간 회의\n\n- 예산 확정\n\n## 받아쓰기\n\n"
       "[00:01] 나: 안녕하세요\n\n[00:03] 상대: 네\n"},
      {"text", "2026-03-14 주간 회의.txt", "*.txt", kTranscript},
  };
  // Under umask 022 an ordinary write would give 0644, so the 0600 check below proves the export
  // sets its own mode.
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    // An older file of the same name, readable by all, is replaced.
    ASSERT_TRUE(fs::write_file(out() / c.name, "old"));
    ASSERT_EQ(::chmod((out() / c.name).c_str(), 0644), 0);
    // The same hooks serve all three cases, so requests_.back() is always this case's request.
    const auto answer = export_meeting(hooks_, kId, c.format);
    ASSERT_TRUE(answer) << c.format << ": " << answer.error().text();
    EXPECT_EQ(*answer, json::Value(c.name)) << c.format;
    EXPECT_EQ(requests_.back().suggested_name, c.name);
    EXPECT_EQ(requests_.back().filter_pattern, c.filter);
    EXPECT_EQ(file_text(out() / c.name), c.content) << c.format;
    EXPECT_EQ(mode(out() / c.name), 0600u) << c.format;
  }
  ::umask(old_mask);
  // The printer wrote elsewhere, into a folder that is gone again; the export
  // folder holds the three files and no temporary one.
  ASSERT_TRUE(printed_to_);
  // The printer's path lay outside the export folder, and that private folder has been removed.
  EXPECT_NE(printed_to_->parent_path(), out());
  EXPECT_FALSE(stdfs::exists(printed_to_->parent_path()));
  // Exactly three entries: each older file was replaced, and no temporary file stayed behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(out()), stdfs::directory_iterator()), 3);
}

TEST_F(ExportTest, CancellingWritesNothingAndRefusalsSayWhy) {
  cancel_ = true;
  // Text is chosen so that the cancel cannot reach print_page; printed_to_ stays empty.
  const auto cancelled = export_meeting(hooks_, kId, "text");
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->is_null());
  EXPECT_TRUE(stdfs::is_empty(out()));
  EXPECT_FALSE(printed_to_);
  cancel_ = false;

  struct Case {
    const char* id;
    const char* format;
    std::string error;
  };
  // "../x" is refused as no such meeting, the same as a well-formed id that does not exist.
  const Case refused[] = {
      {kId, "docx", std::string(kUnknownExportFormat)},
      {"../x", "text", std::string(store::kNoSuchMeeting)},
      {"2026-01-01 0000 없음", "pdf", std::string(store::kNoSuchMeeting)},
  };
  for (const auto& c : refused) {
    const auto answer = export_meeting(hooks_, c.id, c.format);
    ASSERT_FALSE(answer) << c.id << " " << c.format;
    EXPECT_EQ(answer.error().text(), c.error);
  }

  // Without minutes there is no PDF, but the transcript still goes out.
  put_meeting("", kTranscript);
  // Both PDF attempts refuse before the dialog, so neither adds to requests_.
  ASSERT_FALSE(export_meeting(hooks_, kId, "pdf"));
  EXPECT_EQ(export_meeting(hooks_, kId, "pdf").error().text(), kNothingToExport);
  EXPECT_TRUE(export_meeting(hooks_, kId, "markdown"));
  put_meeting(kMinutes, "");
  EXPECT_EQ(export_meeting(hooks_, kId, "text").error().text(), kNothingToExport);
  // The refusals above never reached the dialog, so only these two requests count.
  EXPECT_EQ(requests_.size(), 1u + 1u);  // the cancelled one and the Markdown file

  // A folder that went away: the file's name and the system's text.
  stdfs::remove_all(out());
  const auto failed = export_meeting(hooks_, kId, "markdown");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "2026-03-14 주간 회의.md: No such file or directory");
}

TEST_F(ExportTest, APrintingFailureIsReportedAndLeavesNoFile) {
  // Replaces only the printer; the dialog hook still answers with a path in out().
  hooks_.print_page = [](const stdfs::path&) -> Result<void> { return fail("Printer not found"); };
  const auto answer = export_meeting(hooks_, kId, "pdf");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text(), "Printer not found");
  // The failed print touched only the private folder, so the export folder stays empty.
  EXPECT_TRUE(stdfs::is_empty(out()));
}

}  // namespace
}  // namespace corvalen::app
