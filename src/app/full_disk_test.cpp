// The files a user keeps, written to a disk that is full or read-only: each
// failure reaches the user with the file's name before the system's text.
// The disk is a small tmpfs, which needs the right to mount (root in CI);
// without it the tests are skipped.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "account/settings.h"
#include "core/fs.h"
#include "platform/keyring.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"
#include "record/capture.h"
#include "support/fake_audio.h"
#include "store/meta.h"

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

class BadDisk : public ::testing::TestWithParam<Disk> {
 protected:
  void SetUp() override {
    // The documents folder (meetings) and the config folder (settings) both lie on the disk.
    disk_ = home_.home() / "Documents";
    stdfs::create_directories(disk_);
    if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=256k,mode=0777") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    mounted_ = true;
    home_.set("XDG_CONFIG_HOME", (disk_ / ".config").string());
    // What exists before the disk goes bad: the folders, and a settings file to be replaced.
    ASSERT_TRUE(fs::create_dirs(store::meeting_dir(kMeetingId)));
    ASSERT_TRUE(account::set_glossary(keyring_, "이전 용어"));

    if (GetParam() == Disk::Full) {
      ASSERT_TRUE(fill(disk_));
    } else {
      ASSERT_EQ(::mount(nullptr, disk_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    }
  }

  void TearDown() override {
    if (mounted_) ::umount2(disk_.c_str(), MNT_DETACH);
  }

  std::string system_text() const { return GetParam() == Disk::Full ? "No space left on device" : "Read-only file system"; }

  platform::TempHome home_;
  platform::MemoryKeyring keyring_;
  stdfs::path disk_;
  bool mounted_ = false;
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
       "파일 쓰기: mic.wav: {0} | 파일 쓰기: system.wav: {0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.shown(), fmt::format(fmt::runtime(c.expected), system_text()));
  }
  // The settings file was replaced, never cut short.
  EXPECT_EQ(account::get_glossary(keyring_), "이전 용어");
}

INSTANTIATE_TEST_SUITE_P(Disks, BadDisk, ::testing::Values(Disk::Full, Disk::ReadOnly),
                         [](const auto& info) { return info.param == Disk::Full ? "Full" : "ReadOnly"; });

}  // namespace
}  // namespace corvalen
