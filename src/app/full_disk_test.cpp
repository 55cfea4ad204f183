// The files a user keeps, written to a disk that is full or read-only: each
// failure reaches the user with the file's name before the system's text.
// The disk is a small tmpfs mounted for a child process alone, in a mount
// namespace of its own (and a user namespace of its own where the user may
// not mount), so the test needs no privilege. Only an environment that
// allows neither skips it, saying so.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "account/settings.h"
#include "app/repair.h"
#include "core/fs.h"
#include "log/log.h"
#include "platform/keyring.h"
#include "platform/trash.h"
#include "record/capture.h"
#include "record/recording.h"
#include "store/delete.h"
#include "store/meta.h"
#include "support/fake_audio.h"
#include "support/memory_keyring.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"

namespace corvalen {
namespace {

namespace stdfs = std::filesystem;

enum class Disk { Full, ReadOnly };

constexpr const char* kMeetingId = "2026-01-05 0930 주간 회의";

// Fills the file system holding `folder` until a write is refused.
bool fill(const stdfs::path& folder) {
  const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string block(65536, 'x');
  ssize_t written = 0;
  do {
    written = ::write(fd, block.data(), block.size());
  } while (written > 0 || (written < 0 && errno == EINTR));
  const bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

bool write_text(const char* path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

// Enters a mount namespace of this process's own, in a user namespace of its
// own unless it may mount already; its mounts reach no other process. Answers
// why it could not. The calling process must have one thread.
std::string enter_private_mounts() {
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare(mount namespace): {}", errno_text(errno));
  } else {
    const auto uid = ::geteuid();
    const auto gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return fmt::format("unshare(user and mount namespaces): {}", errno_text(errno));
    if (!write_text("/proc/self/setgroups", "deny") || !write_text("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
        !write_text("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
      return "cannot map the user into its namespace";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fmt::format("making the mounts private: {}", errno_text(errno));
  return {};
}

// What a child reports: the texts it saw, or why it had no disk.
struct Report {
  bool had_disk = false;
  std::vector<std::string> texts;
};

// Runs `body` in a child process that has `disk` on a fresh small tmpfs of its
// own, made full or read-only first by `prepare`. The child starts with one
// thread, as a new user namespace requires. Texts cross a pipe, one per line.
Report run_on_bad_disk(const stdfs::path& disk, const std::function<std::string()>& prepare,
                       const std::function<std::vector<std::string>()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {.had_disk = false, .texts = {"pipe failed"}};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    std::string out;
    std::string reason = enter_private_mounts();
    if (reason.empty() && ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0)
      reason = fmt::format("mounting a tmpfs: {}", errno_text(errno));
    if (reason.empty()) reason = prepare();
    if (reason.empty()) {
      out = "disk\n";
      for (const auto& text : body()) out += text + "\n";
    } else {
      out = "no disk\n" + reason + "\n";
    }
    (void)!::write(pipe_ends[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string in;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    in.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Report report;
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = in.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(in.substr(start, end - start));
  if (lines.empty()) return {.had_disk = false, .texts = {fmt::format("the child ended with status {}", status)}};
  report.had_disk = lines.front() == "disk";
  report.texts.assign(lines.begin() + 1, lines.end());
  return report;
}

class BadDisk : public ::testing::TestWithParam<Disk> {
 protected:
  void SetUp() override {
    // The documents folder (meetings) and the config folder (settings) both lie on the disk.
    disk_ = home_.home() / "Documents";
    stdfs::create_directories(disk_);
    home_.set("XDG_CONFIG_HOME", (disk_ / ".config").string());
  }

  // What exists before the disk goes bad: the folders, and a settings file to
  // be replaced; then the disk fills up or turns read-only.
  std::string prepare() {
    if (!fs::create_dirs(store::meeting_dir(kMeetingId))) return "cannot create the meeting folder";
    if (!account::set_glossary(keyring_, "이전 용어")) return "cannot save the settings";
    if (GetParam() == Disk::Full) return fill(disk_) ? "" : "the disk never filled up";
    if (::mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
      return fmt::format("remounting read-only: {}", errno_text(errno));
    return {};
  }

  std::string system_text() const {
    return GetParam() == Disk::Full ? "No space left on device" : "Read-only file system";
  }
  // How a recording's file that cannot be written is told.
  std::string write_failure() const { return GetParam() == Disk::Full ? "저장 공간이 없음" : "파일 쓰기"; }

  platform::TempHome home_;
  platform::MemoryKeyring keyring_;
  stdfs::path disk_;
};

std::string error_text(const Result<void>& result) { return result ? "(no error)" : result.error().text(); }

TEST_P(BadDisk, EachFileErrorNamesTheFile) {
  struct Case {
    const char* what;
    std::function<std::string()> shown;  // the text the user is shown
    const char* expected;                // {0} stands for the system's text
  };
  const std::vector<Case> cases = {
      {"meeting record",
       [] {
         store::Meta meta;
         meta.id = kMeetingId;
         meta.title = "주간 회의";
         meta.started = "2026-01-05T09:30:00+09:00";
         meta.status = store::kStatusDone;
         return error_text(store::write_meta(meta));
       },
       "meta.json: {0}"},
      {"settings", [this] { return error_text(account::set_glossary(keyring_, "새 용어")); }, "settings.json: {0}"},
      {"recording",
       [] {
         auto audio = std::make_shared<record::testing::FakeAudioHost>(record::testing::FakeDevice{},
                                                                       record::testing::FakeDevice{});
         auto recorder = record::start_capture(store::meeting_dir(kMeetingId), audio);
         if (!recorder) return recorder.error().text();
         return fmt::format("{}", fmt::join(recorder->stop(), " | "));
       },
       "{1}: mic.wav: {0} | {1}: system.wav: {0}"},
  };
  const Report report = run_on_bad_disk(
      disk_, [this] { return prepare(); },
      [&] {
        std::vector<std::string> texts;
        for (const Case& c : cases) texts.push_back(c.shown());
        // The settings file was replaced, never cut short.
        texts.push_back(account::get_glossary(keyring_));
        return texts;
      });
  if (!report.had_disk) {
    const std::string why = fmt::format("{}", fmt::join(report.texts, "; "));
    // Only a refusal by the system (no namespaces, no mounts) means the
    // environment cannot provide the disk; anything else is a failure.
    if (why.find("Operation not permitted") == std::string::npos && why.find("Invalid argument") == std::string::npos)
      FAIL() << "no bad disk: " << why;
    GTEST_SKIP() << "the environment cannot provide a disk of its own: " << why;
  }
  ASSERT_EQ(report.texts.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(report.texts[i], fmt::format(fmt::runtime(cases[i].expected), system_text(), write_failure()));
  }
  EXPECT_EQ(report.texts.back(), "이전 용어");
}

// Permanent deletion never asks a trash.
class NoTrash final : public platform::Trash {
 public:
  Result<platform::TrashOutcome> move_to_trash(const stdfs::path&) override {
    return platform::TrashOutcome::Unavailable;
  }
};

// The skip rule of every test here: only a refusal by the system (no
// namespaces, no mounts) means the environment cannot provide the disk.
void skip_or_fail_without_disk(const Report& report) {
  const std::string why = fmt::format("{}", fmt::join(report.texts, "; "));
  if (why.find("Operation not permitted") == std::string::npos && why.find("Invalid argument") == std::string::npos)
    FAIL() << "no bad disk: " << why;
  GTEST_SKIP() << "the environment cannot provide a disk of its own: " << why;
}

// "exact" when the WAV file's header declares every sample it holds.
std::string header_state(const stdfs::path& path) {
  const auto bytes = fs::read_file(path);
  if (!bytes || bytes->size() < 44) return "no header";
  auto field = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>((*bytes)[at + i]);
    return value;
  };
  const bool exact = field(40) == bytes->size() - 44 && field(4) == bytes->size() - 8 && field(40) > 0;
  return exact ? "exact" : fmt::format("riff {} data {} length {}", field(4), field(40), bytes->size());
}

// A disk that fills up while a meeting is recorded: the recording bar's
// status says so while the recording goes on, the stop ends the recording
// although its record cannot be written (the meeting reads as stopped and
// deletes at once), the audio written stays readable, and the kept record
// reaches the disk once there is room again.
TEST(FillingDisk, TheRecordingSaysSoAndItsMeetingIsNeverStranded) {
  platform::TempHome home;
  const stdfs::path disk = home.home() / "Documents";
  stdfs::create_directories(disk);
  const stdfs::path ballast = disk / "ballast";
  const Report report = run_on_bad_disk(
      disk,
      [&] {
        // Room that the user frees once the disk is full.
        return fs::write_file(ballast, std::string(16384, 'x')) ? "" : "cannot write the ballast";
      },
      [&] {
        std::vector<std::string> texts;
        record::RecordingSlot slot;
        auto audio = std::make_shared<record::testing::FakeAudioHost>(record::testing::FakeDevice{},
                                                                      record::testing::FakeDevice{});
        auto started = record::start_recording(slot, "꽉 차는 디스크", audio);
        if (!started) return std::vector<std::string>{started.error().text()};
        // A tenth of a second of sound on both sources at a time, until both
        // writers have met the full disk (256 KB hold about 8 s of the two).
        const std::vector<float> tone(1600, 0.25f);
        std::string shown;
        for (int i = 0; i < 20000 && shown.find(" · ") == std::string::npos; ++i) {
          audio->deliver(record::testing::Role::Input, tone);
          audio->deliver(record::testing::Role::Output, tone);
          ::usleep(1000);
          shown = record::status(slot).write_error;
        }
        texts.push_back(shown);
        texts.push_back(record::status(slot).recording ? "recording" : "not recording");
        auto stopped = record::stop_recording(slot, {});
        if (!stopped) return std::vector<std::string>{stopped.error().text()};
        texts.push_back(fmt::format("{}", fmt::join(stopped->warnings, " | ")));
        const auto read = store::read_meta(started->id);
        texts.push_back(read ? read->status : "unreadable");
        for (const auto name : {store::kMicFileName, store::kSystemFileName})
          texts.push_back(header_state(store::meeting_dir(started->id) / name));
        stdfs::remove(ballast);
        (void)store::list_meta();  // the next look writes the kept record
        const auto text = fs::read_file(store::meeting_dir(started->id) / store::kMetaFileName);
        const auto on_disk = text ? store::parse_meta(*text) : fail("no meta.json");
        texts.push_back(on_disk ? on_disk->status : on_disk.error().text());
        // The processing run ends on the full disk; its last word is kept too.
        store::Meta ended = *read;
        ended.error = "받아쓰기.txt: No space left on device";
        RecordingEventSink events;
        store::set_status(ended, std::string(store::kStatusError), store::StageCode::TranscriptionFailed, events);
        NoTrash trash;
        const auto deleted =
            store::delete_meeting(started->id, store::DeletePart::Meeting, store::DeleteWay::Permanently, trash);
        texts.push_back(deleted ? "deleted" : deleted.error().text());
        return texts;
      });
  if (!report.had_disk) return skip_or_fail_without_disk(report);
  const std::vector<std::string> expected = {
      "저장 공간이 없음: mic.wav: No space left on device · 저장 공간이 없음: system.wav: No space left on device",
      "recording",
      "저장 공간이 없음: mic.wav: No space left on device | 저장 공간이 없음: system.wav: No space left on device | "
      "meta.json: No space left on device",
      "processing",
      "exact",
      "exact",
      "processing",
      "deleted",
  };
  EXPECT_EQ(report.texts, expected);
}

// The start-up repair cannot write its record: the meeting reads "error" all
// the same (the record is kept) and the log says why.
TEST_P(BadDisk, TheStartUpRepairLogsARecordItCannotWrite) {
  const Report report = run_on_bad_disk(
      disk_,
      [this] {
        store::Meta meta;
        meta.id = kMeetingId;
        meta.title = "주간 회의";
        meta.started = "2026-01-05T09:30:00+09:00";
        meta.status = store::kStatusRecording;
        if (!store::write_meta(meta)) return std::string("cannot write the record");
        return prepare();
      },
      [] {
        app::repair_interrupted_meetings();
        auto logged = fs::read_file(log::log_path());
        // One report line per text: the log's lines travel joined.
        std::string lines = logged ? *logged : logged.error().text();
        if (lines.ends_with('\n')) lines.pop_back();
        std::replace(lines.begin(), lines.end(), '\n', '|');
        const auto read = store::read_meta(kMeetingId);
        return std::vector<std::string>{lines, read ? read->status : "no record"};
      });
  if (!report.had_disk) return skip_or_fail_without_disk(report);
  ASSERT_EQ(report.texts.size(), 2u);
  const std::string line = fmt::format(" 복구 기록 실패: {}: meta.json: {}", kMeetingId, system_text());
  EXPECT_TRUE(report.texts[0].ends_with(line)) << report.texts[0];
  EXPECT_EQ(report.texts[1], store::kStatusError);
}

INSTANTIATE_TEST_SUITE_P(Disks, BadDisk, ::testing::Values(Disk::Full, Disk::ReadOnly),
                         [](const auto& info) { return info.param == Disk::Full ? "Full" : "ReadOnly"; });

}  // namespace
}  // namespace corvalen
