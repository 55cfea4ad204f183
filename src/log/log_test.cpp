#include <ctime>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "log/log.h"
#include "support/temp_home.h"

namespace corvalen::log {
namespace {

namespace stdfs = std::filesystem;

std::string local_stamp(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  return std::string(text, std::strftime(text, sizeof text, "%m-%d %H:%M:%S", &local));
}

// A private HOME and XDG folders for each test.
class LogFile : public ::testing::Test {
 protected:
  std::string read(const stdfs::path& path) {
    auto text = fs::read_file(path);
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : "";
  }

  platform::TempHome home_;
  const stdfs::path root_ = home_.root();
};

TEST_F(LogFile, CreatesFoldersAndAppendsTimestampedLinesInCallOrder) {
  const stdfs::path expected = root_ / "state" / "org.velmarquint.corvalen" / "Corvalen.log";
  EXPECT_EQ(log_path(), expected);
  ASSERT_FALSE(stdfs::exists(root_ / "state"));

  const std::time_t before = std::time(nullptr);
  log_line("최신 판 0.1.8");
  log_line("업데이트 확인 실패: 연결 안 됨");
  const std::time_t after = std::time(nullptr);

  const std::string text = read(expected);
  const std::regex shape(
      R"((\d\d-\d\d \d\d:\d\d:\d\d) 최신 판 0\.1\.8\n(\d\d-\d\d \d\d:\d\d:\d\d) 업데이트 확인 실패: 연결 안 됨\n)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, shape)) << text;
  // Local time of the write, not UTC and not some other moment.
  for (int group : {1, 2}) {
    const std::string stamp = match[group];
    EXPECT_TRUE(stamp == local_stamp(before) || stamp == local_stamp(after)) << stamp;
  }
}

TEST_F(LogFile, MessageWithLineFeedIsWrittenUnchanged) {
  const stdfs::path path = root_ / "Corvalen.log";
  log_line_to(path, "설치 실패: 첫 줄\n둘째 줄");
  const std::string text = read(path);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d\d-\d\d \d\d:\d\d:\d\d 설치 실패: 첫 줄\n둘째 줄\n)"))) << text;
}

// The tests run as root, for whom a 0444 file is still writable, so the
// unopenable log is made another way: the log path is a folder, or its parent
// is a regular file. Either way log_line must return quietly and write nothing.
TEST_F(LogFile, UnopenableLogIsSkippedSilently) {
  const stdfs::path folder_in_the_way = root_ / "is-a-folder";
  ASSERT_TRUE(fs::create_dirs(folder_in_the_way));
  log_line_to(folder_in_the_way, "새 판 0.2.0 발견");
  EXPECT_TRUE(stdfs::is_empty(folder_in_the_way));

  const stdfs::path file_as_parent = root_ / "plain-file";
  ASSERT_TRUE(fs::write_file(file_as_parent, "unchanged"));
  log_line_to(file_as_parent / "Corvalen.log", "새 판 0.2.0 발견");
  EXPECT_EQ(read(file_as_parent), "unchanged");
}

}  // namespace
}  // namespace corvalen::log
