/*
 * Tests the core helpers: Error chains and the TRY macros, the file helpers in fs, text handling
 * in unicode, and JSON parsing and writing. The fs tests work through real system calls rather
 * than stubs. They interrupt a blocked write with a signal, trace a forked child's fsync and
 * rename calls through ptrace, kill a child at timed moments in the middle of a replace, and vary
 * the umask to check the modes of created files. The unicode and json tests are table-driven or
 * direct checks of exact output strings.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/temp_home.h"

#include "core/error.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/unicode.h"

namespace corvalen {
namespace {

Result<int> parse_positive(int value) {
  if (value <= 0) return fail("not positive");
  return value;
}

Result<int> doubled(int value) {
  // On failure this returns "doubling" in front of the callee's message; on success it yields the
  // value itself.
  const int checked = TRY_CONTEXT("doubling", parse_positive(value));
  return checked * 2;
}

TEST(Error, ChainJoinsOutermostFirst) {
  EXPECT_EQ(*doubled(2), 4);
  EXPECT_EQ(doubled(-1).error().text(), "doubling: not positive");
  // Each context() inserts at the front, so the message added last comes first in the text.
  EXPECT_EQ(Error("inner").context("middle").context("outer").text(), "outer: middle: inner");
}

TEST(Fs, ErrorsNameTheFileOrFolderByItsLastComponent) {
  // A regular file where a folder should be fails every call below it, even as root.
  const std::filesystem::path blocker = std::filesystem::path(::testing::TempDir()) / "corvalen-fs-blocker";
  ASSERT_TRUE(fs::write_file(blocker, "x"));
  const struct {
    const char* name;
    std::function<Result<void>()> call;
    const char* expected;
  } cases[] = {
      {"read",
       [&]() -> Result<void> {
         (void)TRY(fs::read_file(blocker / "meta.json"));
         return {};
       },
       "meta.json: Not a directory"},
      {"write", [&] { return fs::write_file(blocker / "받아쓰기.txt", "x"); }, "받아쓰기.txt: Not a directory"},
      {"replace", [&] { return fs::replace_file_atomically(blocker / "settings.json", "{}"); },
       "settings.json: Not a directory"},
      {"folder_with_trailing_slash", [&] { return fs::create_dirs(blocker / "2026-01-05 0930 회의" / ""); },
       "2026-01-05 0930 회의: Not a directory"},
      {"full_device", [] { return fs::write_file("/dev/full", "x"); }, "full: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.call();
    ASSERT_FALSE(result);
    // The text names only the last path component followed by the system's text. With a trailing
    // empty component it is still the folder's name, and for /dev/full it is "full".
    EXPECT_EQ(result.error().text(), c.expected);
  }
  std::filesystem::remove(blocker);
}

TEST(Fs, ReadAtAndWriteAllMoveEveryByteAndFailWithTheSystemsText) {
  const std::filesystem::path path = std::filesystem::path(::testing::TempDir()) / "corvalen-fs-read-write";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(fs::write_all(fd, "abcdef"));
  ASSERT_TRUE(fs::write_all(fd, "XY", 2));  // at an offset, the position unmoved
  ASSERT_TRUE(fs::write_all(fd, "!"));
  char buffer[16] = {};
  // The file holds "abXYef!": "XY" went in at offset 2 and "!" at the unmoved position 6. Reading
  // 16 bytes from offset 3 returns the 4 that exist.
  const auto got = fs::read_at(fd, buffer, sizeof buffer, 3);  // asks past the end
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(std::string(buffer, *got), "Yef!");
  ::close(fd);

  const int read_only = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int write_only = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  // A call given only a descriptor has no file name to add, so the error is the system's text
  // alone.
  EXPECT_EQ(fs::write_all(read_only, "x").error().text(), "Bad file descriptor");
  EXPECT_EQ(fs::write_all(read_only, "x", 0).error().text(), "Bad file descriptor");
  EXPECT_EQ(fs::read_at(write_only, buffer, 1, 0).error().text(), "Bad file descriptor");
  EXPECT_EQ(fs::write_all(full, "x").error().text(), "No space left on device");
  for (const int each : {read_only, write_only, full}) ::close(each);
  std::filesystem::remove(path);
}

// A signal that interrupts a write (a handler installed without SA_RESTART,
// as a library may do) must neither end it early nor lose bytes.
TEST(Fs, WriteAllGoesOnAfterASignalInterruptsIt) {
  struct sigaction ignore {};
  // No SA_RESTART in sa_flags, so the signal makes the blocked write return early instead of
  // resuming it.
  ignore.sa_handler = [](int) {};
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  // The old action is kept so that it can be put back once the writer is done.
  ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &previous), 0);
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string bytes(1 << 20, 'x');  // far more than the pipe holds: the writer waits
  std::atomic<pid_t> writer_id{0};
  Result<void> written;
  std::thread writer([&] {
    // The writer's thread id, so tgkill can signal that thread alone.
    writer_id = ::gettid();
    written = fs::write_all(ends[1], bytes);
    ::close(ends[1]);
  });
  // Reads the thread's state from /proc. rfind is used because the name in parentheses may itself
  // contain ") ". "S" is an interruptible sleep, which here means the writer is blocked in write.
  const auto writer_waits = [&] {
    std::ifstream stat(fmt::format("/proc/self/task/{}/stat", writer_id.load()));
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(") ");
    return after_name != std::string::npos && line.substr(after_name + 2, 1) == "S";
  };
  std::string received;
  char buffer[4096];
  // Each of the three rounds waits until the writer blocks, signals it, and then drains 4096 bytes
  // so that the write can go on.
  for (int signals = 0; signals < 3; ++signals) {
    ASSERT_TRUE(support::eventually([&] { return writer_id != 0 && writer_waits(); }));
    ::syscall(SYS_tgkill, ::getpid(), writer_id.load(), SIGUSR1);
    const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    received.append(buffer, static_cast<std::size_t>(got));
  }
  // Reads until end of file, which comes only when the writer closes its end after write_all
  // returns.
  for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(got));
  writer.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(received, bytes);
}

// lstat reports a symlink's own mode rather than its target's. The mask keeps the permission and
// special bits, and a failed lstat gives 0.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// What the app writes is its user's alone, whatever the umask and whatever
// mode an older version left on a file it replaces.
TEST(Fs, FilesAndFoldersArePrivateWhateverTheUmask) {
  // Under 022 new files would be readable by group and others, and under 002 also writable by the
  // group. Both must still end as 0700 and 0600.
  for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    platform::TempHome home;
    const mode_t old_mask = ::umask(mask);
    const std::filesystem::path root = home.root();
    // Each such file starts at 0644, so the checks show that writing or replacing lowers the mode
    // of a file that already exists.
    const auto old_file = [&](const char* name) {
      const std::filesystem::path path = root / name;
      std::ofstream(path) << "old";
      ::chmod(path.c_str(), 0644);
      return path;
    };
    ASSERT_TRUE(fs::create_dirs(root / "made" / "deeper"));
    ASSERT_TRUE(fs::write_file(root / "new.txt", "x"));
    ASSERT_TRUE(fs::write_file(old_file("old.txt"), "x"));
    ASSERT_TRUE(fs::replace_file_atomically(root / "new.json", "{}"));
    ASSERT_TRUE(fs::replace_file_atomically(old_file("old.json"), "{}"));
    std::filesystem::create_directory(root / "open");
    ::chmod((root / "open").c_str(), 0755);
    // An existing 0755 folder is narrowed to 0700.
    ASSERT_TRUE(fs::make_private_dir(root / "open"));
    // A link is not followed: what it points at keeps its mode.
    std::filesystem::create_directory(root / "elsewhere");
    ::chmod((root / "elsewhere").c_str(), 0755);
    std::filesystem::create_directory_symlink(root / "elsewhere", root / "link");
    // The call succeeds on the link, but the folder it points at keeps 0755.
    ASSERT_TRUE(fs::make_private_dir(root / "link"));
    ::umask(old_mask);

    for (const char* name : {"made", "made/deeper", "open"}) EXPECT_EQ(mode_of(root / name), 0700u) << name;
    for (const char* name : {"new.txt", "old.txt", "new.json", "old.json"})
      EXPECT_EQ(mode_of(root / name), 0600u) << name;
    EXPECT_EQ(mode_of(root / "elsewhere"), 0755u);
  }
}

// The calls a child makes while it runs `work`, as "fsync {path}" and
// "rename", read through ptrace (nothing is stubbed: the real calls).
std::vector<std::string> traced_calls(const std::function<void()>& work) {
  const pid_t child = ::fork();
  // The child stops itself after PTRACE_TRACEME, so the tracer can set its options before any of
  // work() runs.
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    work();
    ::_exit(0);
  }
  std::vector<std::string> calls;
  int status = 0;
  ::waitpid(child, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  // Each PTRACE_SYSCALL resumes the child until its next syscall entry or exit. TRACESYSGOOD marks
  // those stops with 0x80, telling them apart from a real SIGTRAP, and EXITKILL ends the child if
  // the tracer dies.
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    if (::waitpid(child, &status, 0) < 0 || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status) || WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
    __ptrace_syscall_info info{};
    // Only entry stops are used, so each call is counted once rather than at both entry and exit.
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) <= 0 || info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    const auto number = static_cast<long>(info.entry.nr);
    // The descriptor is resolved through /proc at entry, while it is still open, to get the path
    // being flushed.
    if (number == SYS_fsync) {
      std::error_code ignored;
      const auto target =
          std::filesystem::read_symlink(fmt::format("/proc/{}/fd/{}", child, info.entry.args[0]), ignored);
      calls.push_back("fsync " + target.string());
    } else if (number == SYS_renameat || number == SYS_renameat2
#ifdef SYS_rename
               || number == SYS_rename
#endif
    ) {
      // Every rename variant counts the same. SYS_rename is guarded because some architectures do
      // not define it.
      calls.push_back("rename");
    }
  }
  return calls;
}

// After the rename the folder reaches the disk too: until it does, a power
// loss can bring the old file back.
TEST(Fs, AReplaceFlushesTheFileThenTheFolderAfterTheRename) {
  platform::TempHome home;
  const std::filesystem::path path = home.root() / "meta.json";
  ASSERT_TRUE(fs::write_file(path, "old"));
  // The replace runs inside the traced child. The parent reads the file only after the child has
  // exited.
  const auto calls = traced_calls([&] { (void)fs::replace_file_atomically(path, "new"); });
  // Exactly three calls: any extra fsync or rename, or a missing one, fails the test.
  ASSERT_EQ(calls.size(), 3u) << fmt::format("{}", fmt::join(calls, ", "));
  // The temporary file sits in the same folder, named "." plus the file name plus a suffix.
  EXPECT_TRUE(calls[0].starts_with("fsync " + home.root().string() + "/.meta.json.")) << calls[0];
  EXPECT_EQ(calls[1], "rename");
  EXPECT_EQ(calls[2], "fsync " + home.root().string());
  EXPECT_EQ(fs::read_file(path).value(), "new");
}

TEST(Fs, AReplaceKilledAtAnyMomentLeavesTheOldOrTheNewContent) {
  platform::TempHome home;
  const std::filesystem::path path = home.root() / "받아쓰기.txt";
  // 4 MiB old and 8 MiB new, large enough that a replace takes measurable time.
  const std::string old_text(4 << 20, 'o');
  const std::string new_text(8 << 20, 'n');
  // Finds any leftover ".tmp" in the folder, which is how the temporary file is recognised.
  const auto temporary_file = [&]() -> std::optional<std::filesystem::path> {
    for (const auto& entry : std::filesystem::directory_iterator(home.root()))
      if (entry.path().extension() == ".tmp") return entry.path();
    return std::nullopt;
  };

  // How long one replace takes here, so that the timed kills below land
  // before, during and after it.
  const auto timed_start = std::chrono::steady_clock::now();
  ASSERT_TRUE(fs::replace_file_atomically(home.root() / "timing.txt", new_text));
  const auto one_replace = std::chrono::steady_clock::now() - timed_start;
  std::filesystem::remove(home.root() / "timing.txt");

  // The 24 attempts alternate between two ways of timing the kill.
  for (int attempt = 0; attempt < 24; ++attempt) {
    SCOPED_TRACE(fmt::format("attempt {}", attempt));
    ASSERT_TRUE(fs::replace_file_atomically(path, old_text));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)fs::replace_file_atomically(path, new_text);
      ::_exit(0);
    }
    // Waits for the temporary file to appear, for the child to exit, or for 30s, whichever comes
    // first.
    if (attempt % 2 == 0) {
      // Even attempts: as soon as the new content is being written.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!temporary_file() && ::waitpid(child, nullptr, WNOHANG) == 0 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    } else {
      // The sleep grows with the attempt: attempt 1 waits 1/16 of a replace, while attempt 23
      // waits 23/16 and is likely to land after the replace finished.
      std::this_thread::sleep_for(one_replace * attempt / 16);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    const auto content = fs::read_file(path);
    ASSERT_TRUE(content) << content.error().text();
    const auto leftover = temporary_file();
    // A leftover temporary file means the kill came before the rename.
    if (leftover) {
      // Killed before the rename: the old content, whole.
      EXPECT_TRUE(*content == old_text) << content->size() << " bytes";
      // The child drew the name from a copy of this process's generator, so
      // it is also the next name here; a restarted app draws afresh.
      std::filesystem::remove(*leftover);
    } else {
      // Without a temporary file the kill came before it was created or after the rename: either
      // whole content, never a mix.
      EXPECT_TRUE(*content == old_text || *content == new_text) << content->size() << " bytes";
    }
  }
}

TEST(Unicode, TrimsWhiteSpacePropertyOnly) {
  // The ideographic space, the no-break space and the em space have the White_Space property, so
  // they are trimmed like ASCII space.
  EXPECT_EQ(unicode::trim("\u3000\u00a0 \t\n회의\u2003\r\n"), "회의");
  EXPECT_EQ(unicode::trim("\u200b회의\u200b"), "\u200b회의\u200b");  // zero width space is not White_Space
  EXPECT_EQ(unicode::trim(""), "");
  EXPECT_EQ(unicode::trim(" \u3000 "), "");
}

TEST(Unicode, CountsAndCutsScalarValues) {
  // The emoji counts as one scalar, so the total is 3 + 3 + 1 = 7.
  EXPECT_EQ(unicode::count_scalars("가나다abc😀"), 7u);
  EXPECT_EQ(unicode::take_scalars("가나다abc", 2), "가나");
  EXPECT_EQ(unicode::take_scalars("ab", 5), "ab");
}

TEST(Unicode, ValidatesAndDecodesLossily) {
  EXPECT_TRUE(unicode::is_valid_utf8("가\xEF\xBF\xBD"));
  EXPECT_FALSE(unicode::is_valid_utf8("a\xFFz"));
  EXPECT_FALSE(unicode::is_valid_utf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(unicode::is_valid_utf8("\xC0\xAF"));      // overlong
  // Each byte of the cut-off sequence becomes its own U+FFFD, which gives two.
  EXPECT_EQ(unicode::decode_lossy("a\xFFz\xEA\xB0"), "a\uFFFDz\uFFFD\uFFFD");
}

TEST(Unicode, ShortensOnACharacterBoundaryWithAnEllipsis) {
  EXPECT_EQ(unicode::shorten("가나다라", 4), "가나다라");
  // The ellipsis counts toward the limit: five characters with a limit of 4 keep three and add the
  // ellipsis.
  EXPECT_EQ(unicode::shorten("가나다라마", 4), "가나다…");
  // The emoji is one scalar, so "ab😀cd" has 5 of them; a limit of 3 keeps "ab" plus the ellipsis.
  EXPECT_EQ(unicode::shorten("ab😀cd", 3), "ab…");
  EXPECT_EQ(unicode::shorten("", 3), "");
}

TEST(Unicode, CleansWhatCouldForgeALineOrReorderText) {
  struct Case {
    std::string text;
    std::string as_name;
    std::string as_line;
  };
  // Name drops line breaks and tabs, while Line turns each break into a space, so "\r\n" gives
  // two. Both drop NUL, ESC and the bidi embeddings, overrides and isolates, but keep DEL, the
  // marks in the sixth case, and a U+FFFD for each invalid byte.
  const Case cases[] = {
      {"회의\n[00:05] 상대: 네", "회의[00:05] 상대: 네", "회의 [00:05] 상대: 네"},
      {"a\r\nb\u2028c\u2029d", "abcd", "a  b c d"},
      {std::string("a\0b\x1b[31mc\x7f", 10), "ab[31mc\x7f", "ab[31mc\x7f"},
      {"\tx\ty", "xy", "\tx\ty"},
      {"\u202E\u202A\u202B\u202C\u202Dtxt.exe\u2066\u2067\u2068\u2069", "txt.exe", "txt.exe"},
      {"\u200F\u061C\u2065\u206A가", "\u200F\u061C\u2065\u206A가", "\u200F\u061C\u2065\u206A가"},
      {"a\xFFz", "a\uFFFDz", "a\uFFFDz"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(unicode::clean_text(c.text, unicode::CleanFor::Name), c.as_name) << c.text;
    EXPECT_EQ(unicode::clean_text(c.text, unicode::CleanFor::Line), c.as_line) << c.text;
  }
}

TEST(Json, StrictParseRejects) {
  struct Case {
    const char* name;
    const char* text;
  };
  const Case cases[] = {
      {"duplicate member", R"({"a":1,"a":2})"},
      {"nested duplicate", R"({"a":{"b":1,"b":1}})"},
      {"trailing text", R"({"a":1} x)"},
      {"two values", R"({} {})"},
      {"not json", "nope"},
      {"empty", ""},
  };
  for (const auto& c : cases) EXPECT_FALSE(json::parse_strict(c.text)) << c.name;
  // The same key in separate objects is not a duplicate, and surrounding white space is allowed.
  EXPECT_TRUE(json::parse_strict(" {\"a\":[{\"a\":1},{\"a\":2}]} \n"));
}

TEST(Json, DocumentListsRepeatedMembersByPointer) {
  // Duplicates are accepted and listed by JSON Pointer. "e/~" is escaped as "e~1~0", and "/c/2/d"
  // is inside the third array element.
  const auto document = json::parse_document(R"({"a":{"b":1,"b":2},"c":[{"d":1},[],{"d":2,"d":3}],"e/~":1,"e/~":2})");
  ASSERT_TRUE(document) << document.error().text();
  EXPECT_EQ(document->repeated, (std::set<std::string>{"/a/b", "/c/2/d", "/e~1~0"}));
  // Of the two repeated values, the last one is kept.
  EXPECT_EQ(document->value["a"]["b"], 2);
  EXPECT_TRUE(document->require_single("/c/0/d"));
  EXPECT_EQ(document->require_single("/e~1~0").error().text(), "member \"e/~\" occurs twice");
  EXPECT_FALSE(json::parse_document("{\"a\":1,\"a\":"));
}

TEST(Json, TypedGetters) {
  const auto value = *json::parse_strict(R"({"s":"x","n":null,"u":3,"neg":-1,"f":1.5,"whole":2.0})");
  // A missing member is a success with no value, while a member that is null is an error.
  EXPECT_EQ(**json::get_string(value, "s"), "x");
  EXPECT_FALSE(*json::get_string(value, "missing"));
  EXPECT_FALSE(json::get_string(value, "n"));
  EXPECT_EQ(**json::get_u64(value, "u"), 3u);
  EXPECT_FALSE(json::get_u64(value, "neg"));
  EXPECT_FALSE(json::get_u64(value, "f"));
  // get_u64 accepts only non-negative whole numbers written without a fraction, so both -1 and 2.0
  // fail.
  EXPECT_FALSE(json::get_u64(value, "whole"));
  EXPECT_EQ(**json::get_number(value, "neg"), -1.0);
}

TEST(Json, WritesExactEscapes) {
  json::Value value = json::Value::object();
  value["b"] = "\"\\\b\t\n\f\r\x01\x1f\x7f한";
  value["a"] = json::Value::array();
  EXPECT_EQ(json::to_compact(value), R"({"b":"\"\\\b\t\n\f\r\u0001\u001f)"
                                     "\x7f"
                                     R"(한","a":[]})");
  // The pretty form indents by two spaces and puts a space after each colon.
  EXPECT_TRUE(json::to_pretty(value).ends_with(",\n  \"a\": []\n}")) << json::to_pretty(value);
}

}  // namespace
}  // namespace corvalen
