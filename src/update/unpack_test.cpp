/*
 * Exercises unpack_archive on tar archives built in memory by make_tar, each unpacked into a fresh
 * TempDir. One test checks that a good archive lands below its top folder, with contents, links
 * and hard links readable and the set-user-id bit dropped. The others check that escaping paths or
 * links, device files and pipes, a second top folder, exceeded limits and bytes that are no
 * archive each fail. The failures must carry the exact error text and leave the destination empty.
 * Cases run in loops with their name streamed into each assertion, so a failure names its case.
 */
#include "update/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/update_fixtures.h"

namespace corvalen::update {
namespace {

using testing::Entry;
using testing::make_tar;
using testing::read_text;
using testing::TempDir;
namespace stdfs = std::filesystem;

TEST(UnpackTest, UnpacksBelowTheTopFolderKeepingModesAndInnerLinks) {
  TempDir dir;
  // The top folder is spelled "./corvalen-0.2.0/" once and "corvalen-0.2.0/" elsewhere, so both
  // spellings must count as one top folder. "up" passes through "share/.." and "copy" is a hard
  // link naming its target with the top folder included.
  const std::string archive = make_tar({
      {.path = "./corvalen-0.2.0/", .type = AE_IFDIR, .mode = 0755},
      {.path = "./corvalen-0.2.0/corvalen", .content = "binary", .mode = 04755},
      {.path = "corvalen-0.2.0/share/icons/app.png", .content = "png"},
      {.path = "corvalen-0.2.0/share/link", .type = AE_IFLNK, .link = "icons/app.png"},
      {.path = "corvalen-0.2.0/up", .type = AE_IFLNK, .link = "share/../corvalen"},
      {.path = "corvalen-0.2.0/copy", .hardlink = "corvalen-0.2.0/corvalen"},
  });
  auto unpacked = unpack_archive(archive, dir.path());
  ASSERT_TRUE(unpacked) << unpacked.error().text();

  EXPECT_EQ(read_text(dir.path() / "corvalen"), "binary");
  EXPECT_EQ(read_text(dir.path() / "share/link"), "png");
  // share/../corvalen climbs back out of "share" but stays inside the unpacked tree, so it reaches
  // the program.
  EXPECT_EQ(read_text(dir.path() / "up"), "binary");
  EXPECT_EQ(read_text(dir.path() / "copy"), "binary");
  struct stat info {};
  ASSERT_EQ(::stat((dir.path() / "corvalen").c_str(), &info), 0);
  EXPECT_TRUE(info.st_mode & S_IXUSR);
  // The archive gave mode 04755: the owner's execute bit must survive while the set-user-id bit
  // must not.
  EXPECT_FALSE(info.st_mode & S_ISUID) << "set-id bits are not restored";
  // Only the top folder's contents are written; the folder itself never appears in the
  // destination.
  EXPECT_FALSE(stdfs::exists(dir.path() / "corvalen-0.2.0"));
}

TEST(UnpackTest, RefusesEscapingOrForeignEntriesBeforeWritingAnything) {
  const Entry top{.path = "corvalen/", .type = AE_IFDIR};
  const Entry file{.path = "corvalen/corvalen", .content = "binary"};
  struct Case {
    const char* name;
    std::vector<Entry> bad;
    std::string error;
  };
  // Each "f" is the folder itself once unpacked: lexically this stays inside,
  // on disk it climbs twelve folders, to "/".
  std::string climbing;
  // Twelve "f/" then twelve "../" cancel out lexically to ".", but since corvalen/f links to ".",
  // each "f/" stays in place on disk while each ".." climbs a real parent.
  for (int i = 0; i < 12; ++i) climbing += "f/";
  for (int i = 0; i < 12; ++i) climbing += "../";
  const Entry self_link{.path = "corvalen/f", .type = AE_IFLNK, .link = "."};
  // Both hard-link cases are refused, with different messages: one pointing outside gets the path
  // message, one naming a symbolic link gets the link message. In "link replaced by a folder", the
  // blamed entry is the later folder "corvalen/f/", which reshapes the path that g already
  // resolved through.
  const Case cases[] = {
      {"absolute path",
       {{.path = "/tmp/corvalen-evil", .content = "x"}},
       "압축 파일의 경로가 밖을 가리킴: /tmp/corvalen-evil"},
      {"dot dot", {{.path = "corvalen/../evil", .content = "x"}}, "압축 파일의 경로가 밖을 가리킴: corvalen/../evil"},
      {"deep dot dot",
       {{.path = "corvalen/a/../../../evil", .content = "x"}},
       "압축 파일의 경로가 밖을 가리킴: corvalen/a/../../../evil"},
      {"link outside",
       {{.path = "corvalen/l", .type = AE_IFLNK, .link = "../../etc"}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/l"},
      {"absolute link",
       {{.path = "corvalen/l", .type = AE_IFLNK, .link = "/etc/passwd"}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/l"},
      {"link to the top's parent",
       {{.path = "corvalen/a/l", .type = AE_IFLNK, .link = "../.."}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/a/l"},
      {"hard link outside",
       {{.path = "corvalen/h", .hardlink = "/etc/passwd"}},
       "압축 파일의 경로가 밖을 가리킴: corvalen/h"},
      {"character device",
       {{.path = "corvalen/tty", .type = AE_IFCHR}},
       "압축 파일에 허용되지 않는 항목: corvalen/tty"},
      {"block device", {{.path = "corvalen/sda", .type = AE_IFBLK}}, "압축 파일에 허용되지 않는 항목: corvalen/sda"},
      {"pipe", {{.path = "corvalen/fifo", .type = AE_IFIFO}}, "압축 파일에 허용되지 않는 항목: corvalen/fifo"},
      {"second top folder", {{.path = "other/file", .content = "x"}}, "압축 파일 구조가 잘못됨"},
      {"link through a link to the folder itself",
       {self_link, {.path = "corvalen/g", .type = AE_IFLNK, .link = climbing}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/g"},
      {"program linked through that link",
       {self_link,
        {.path = "corvalen/g", .type = AE_IFLNK, .link = climbing},
        {.path = "corvalen/corvalen2", .type = AE_IFLNK, .link = "g/bin/true"}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/g"},
      {"link defined after the link that uses it",
       {{.path = "corvalen/g", .type = AE_IFLNK, .link = "f/f/../.."}, self_link},
       "압축 파일의 링크가 밖을 가리킴: corvalen/g"},
      {"link to a link",
       {{.path = "corvalen/l", .type = AE_IFLNK, .link = "corvalen"},
        {.path = "corvalen/m", .type = AE_IFLNK, .link = "l"}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/m"},
      {"link through a link below an unnamed folder",
       {{.path = "corvalen/a/b/f", .type = AE_IFLNK, .link = "."},
        {.path = "corvalen/m", .type = AE_IFLNK, .link = "a/b/f/x"}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/m"},
      {"file written through a link",
       {{.path = "corvalen/sub/", .type = AE_IFDIR},
        {.path = "corvalen/d", .type = AE_IFLNK, .link = "sub"},
        {.path = "corvalen/d/x", .content = "x"}},
       "압축 파일의 경로가 밖을 가리킴: corvalen/d/x"},
      {"link replaced by a folder",
       {self_link,
        {.path = "corvalen/g", .type = AE_IFLNK, .link = "f/f/../.."},
        {.path = "corvalen/f/", .type = AE_IFDIR}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/f/"},
      {"hard link to a link",
       {{.path = "corvalen/sub/l", .type = AE_IFLNK, .link = "../corvalen"},
        {.path = "corvalen/h", .hardlink = "corvalen/sub/l"}},
       "압축 파일의 링크가 밖을 가리킴: corvalen/h"},
  };
  // Every case gets the valid top folder and program prepended, so the bad entries come after good
  // ones; an empty destination then shows the whole archive was checked before the first write.
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<Entry> entries{top, file};
    entries.insert(entries.end(), c.bad.begin(), c.bad.end());
    auto unpacked = unpack_archive(make_tar(entries), dir.path());
    ASSERT_FALSE(unpacked) << c.name;
    EXPECT_EQ(unpacked.error().text(), "압축 풀기 실패: " + c.error) << c.name;
    EXPECT_TRUE(stdfs::is_empty(dir.path())) << c.name << ": nothing is written";
  }
  // The absolute-path case would have written this file outside the TempDir, so its absence is
  // checked where it would have landed.
  EXPECT_FALSE(stdfs::exists("/tmp/corvalen-evil"));
}

TEST(UnpackTest, RefusesAnArchiveBeyondItsBoundsBeforeWritingAnything) {
  // Four entries whose file contents add up to 600 + 600 = 1200 bytes; c is a hard link to a.
  const std::string archive = make_tar({{.path = "corvalen/", .type = AE_IFDIR},
                                        {.path = "corvalen/a", .content = std::string(600, 'a')},
                                        {.path = "corvalen/b", .content = std::string(600, 'b')},
                                        {.path = "corvalen/c", .hardlink = "corvalen/a"}});
  struct Case {
    UnpackLimits limits;
    std::string error;  // empty: unpacks
  };
  // 1200 bytes exceed 1000, and 4 entries exceed 3. The third case passes with exactly 1200 bytes
  // and 4 entries, so the limits are inclusive. It also shows the hard link is not counted again,
  // which would make 1800 bytes.
  const Case cases[] = {
      {{.max_bytes = 1000, .max_entries = 10}, "압축 풀기 실패: 압축 파일을 풀면 너무 큼 (1000 바이트 넘음)"},
      {{.max_bytes = 1200, .max_entries = 3}, "압축 풀기 실패: 압축 파일의 항목이 너무 많음 (3개 넘음)"},
      {{.max_bytes = 1200, .max_entries = 4}, ""},  // a hard link adds no bytes
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto unpacked = unpack_archive(archive, dir.path(), c.limits);
    // An empty expected error marks the one case that must unpack.
    if (c.error.empty()) {
      EXPECT_TRUE(unpacked) << unpacked.error().text();
      continue;
    }
    ASSERT_FALSE(unpacked) << c.error;
    EXPECT_EQ(unpacked.error().text(), c.error);
    EXPECT_TRUE(stdfs::is_empty(dir.path())) << c.error;
  }
}

// The inputs are empty bytes, plain text, and the first 40 bytes of a real tar, which cut a header
// short. Only the shared prefix is checked, because the reason that follows may be libarchive's
// own text.
TEST(UnpackTest, RefusesWhatIsNoArchive) {
  TempDir dir;
  for (const std::string& bytes : {std::string(), std::string("not a tar file at all"),
                                   make_tar({{.path = "corvalen/a", .content = "x"}}).substr(0, 40)}) {
    auto unpacked = unpack_archive(bytes, dir.path());
    ASSERT_FALSE(unpacked);
    EXPECT_TRUE(unpacked.error().text().starts_with("압축 풀기 실패: ")) << unpacked.error().text();
  }
}

}  // namespace
}  // namespace corvalen::update
