#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "account/settings.h"
#include "core/fs.h"
#include "platform/keyring.h"
#include "support/memory_keyring.h"
#include "support/temp_home.h"

namespace corvalen::account {
namespace {

namespace stdfs = std::filesystem;

constexpr const char* kSignedOutEmpty = R"({"token":"","email":"","glossary":""})";

// Each test gets its own HOME and XDG folders below a fresh temporary folder.
class SettingsFile : public ::testing::Test {
 protected:
  void set_config_home(const stdfs::path& path) { home_.set("XDG_CONFIG_HOME", path.string()); }
  stdfs::path file() const { return home_.root() / "config" / "org.velmarquint.corvalen" / "settings.json"; }

  void write_settings_file(std::string_view text) {
    ASSERT_TRUE(fs::create_dirs(file().parent_path()));
    ASSERT_TRUE(fs::write_file(file(), text));
  }
  std::string settings_file_text() {
    auto text = fs::read_file(file());
    EXPECT_TRUE(text) << text.error().text();
    return text ? *text : "";
  }

  platform::TempHome home_;
  platform::MemoryKeyring keyring_;
};

TEST_F(SettingsFile, PathFollowsConfigHome) { EXPECT_EQ(settings_path(), file()); }

TEST_F(SettingsFile, NothingStoredReadsEmpty) {
  EXPECT_EQ(load_settings(keyring_), Settings{});
  EXPECT_EQ(get_glossary(keyring_), "");
  EXPECT_FALSE(stdfs::exists(file()));  // reading never creates the file
}

TEST_F(SettingsFile, ReadingRules) {
  enum class Store { Empty, HoldsToken, Unreachable };
  struct Case {
    const char* name;
    const char* text;
    Store store;
    Settings expected;
  };
  const Case cases[] = {
      {"members in any order",
       R"({"glossary":"용어","email":"kim@example.org","token":""})",
       Store::Empty,
       {"", "kim@example.org", "용어"}},
      {"only a glossary, token from the store",
       R"({"glossary":"용어"})",
       Store::HoldsToken,
       {"stored-token", "", "용어"}},
      {"foreign members ignored",
       R"({"theme":"dark","n":[1,{}],"email":"kim@example.org"})",
       Store::Empty,
       {"", "kim@example.org", ""}},
      {"escapes decoded", R"({"glossary":"a\n\"b\"\u00e9"})", Store::Empty, {"", "", "a\n\"b\"\u00e9"}},
      {"unreachable store counts as empty", R"({"token":"file-token"})", Store::Unreachable, {"file-token", "", ""}},
      {"unreachable store, no file token", R"({"email":"e"})", Store::Unreachable, {"", "e", ""}},
      {"call alerts off", R"({"email":"e","call_alerts":false})", Store::Empty, {"", "e", "", false}},
      {"call alerts on", R"({"email":"e","call_alerts":true})", Store::Empty, {"", "e", "", true}},
      // The switch came later: a wrong value reads as on and keeps the texts.
      {"call alerts not a boolean", R"({"email":"e","call_alerts":"no"})", Store::Empty, {"", "e", "", true}},
      {"start at login on", R"({"email":"e","start_at_login":true})", Store::Empty, {"", "e", "", true, true}},
      {"start at login off", R"({"email":"e","start_at_login":false})", Store::Empty, {"", "e", "", true, false}},
      {"start at login not a boolean", R"({"email":"e","start_at_login":1})", Store::Empty, {"", "e", "", true, false}},
      // All or nothing: one bad member empties the whole file.
      {"email is a number", R"({"token":"","email":5,"glossary":"용어"})", Store::Empty, {}},
      {"email is null", R"({"token":"","email":null,"glossary":"용어"})", Store::Empty, {}},
      {"token is an object", R"({"token":{},"glossary":"용어"})", Store::Empty, {}},
      {"member named twice", R"({"email":"a","email":"b","glossary":"용어"})", Store::Empty, {}},
      {"member named twice keeps store token",
       R"({"glossary":"a","glossary":"b"})",
       Store::HoldsToken,
       {"stored-token", "", ""}},
      {"invalid json", R"({"glossary":"용어",)", Store::Empty, {}},
      {"trailing text", R"({"glossary":"용어"} x)", Store::Empty, {}},
      {"not an object", R"(["용어"])", Store::Empty, {}},
      {"empty file", "", Store::Empty, {}},
  };
  for (const auto& c : cases) {
    platform::MemoryKeyring keyring;
    if (c.store == Store::HoldsToken) {
      ASSERT_TRUE(keyring.store("stored-token"));
    }
    if (c.store == Store::Unreachable) keyring.make_unavailable("Cannot autolaunch D-Bus without X11 $DISPLAY");
    write_settings_file(c.text);
    EXPECT_EQ(load_settings(keyring), c.expected) << c.name;
    // A token in the file moves to the store (FileTokenMovesToTheStoreOnLoad).
    EXPECT_EQ(settings_file_text(), c.text) << c.name << ": reading must leave the file alone";
  }
}

TEST_F(SettingsFile, SignedOutEmptyFileIsCompact) {
  ASSERT_TRUE(keyring_.store("old-token"));
  auto saved = save_settings(keyring_, Settings{});
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(settings_file_text(), kSignedOutEmpty);
  EXPECT_EQ(*keyring_.lookup(), std::nullopt);  // signing out deletes the item
  // Deleting an item that is already gone is no error.
  EXPECT_TRUE(save_settings(keyring_, Settings{}));
}

TEST_F(SettingsFile, TokenGoesToTheStoreNeverToTheFile) {
  const Settings settings{"secret-token", "kim@example.org", "김철수\n\"회의실\" A"};
  auto saved = save_settings(keyring_, settings);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"김철수\n\"회의실\" A"})");
  EXPECT_EQ(*keyring_.lookup(), "secret-token");
  EXPECT_EQ(load_settings(keyring_), settings);
}

// An older version kept the token in settings.json, readable by others.
// Loading moves it into the store and out of the file; where no store takes
// it, it stays but only the owner can read it.
TEST_F(SettingsFile, FileTokenMovesToTheStoreOnLoad) {
  const auto mode_of = [](const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  enum class Store { Empty, HoldsToken, Unreachable };
  struct Case {
    const char* name;
    Store store;
    std::string token;                  // what load_settings answers
    std::optional<std::string> stored;  // the store's item afterwards
    const char* file;                   // settings.json afterwards
  };
  const Case cases[] = {
      {"moved into an empty store", Store::Empty, "file-token", "file-token",
       R"({"token":"","email":"kim@example.org","glossary":"용어"})"},
      {"the store's own item wins", Store::HoldsToken, "stored-token", "stored-token",
       R"({"token":"","email":"kim@example.org","glossary":"용어"})"},
      {"no store: left in place", Store::Unreachable, "file-token", std::nullopt,
       R"({"token":"file-token","email":"kim@example.org","glossary":"용어"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::MemoryKeyring keyring;
    if (c.store == Store::HoldsToken) {
      ASSERT_TRUE(keyring.store("stored-token"));
    }
    if (c.store == Store::Unreachable) keyring.make_unavailable("Cannot autolaunch D-Bus without X11 $DISPLAY");
    write_settings_file(R"({"token":"file-token","email":"kim@example.org","glossary":"용어"})");
    ASSERT_EQ(::chmod(file().c_str(), 0644), 0);
    EXPECT_EQ(load_settings(keyring), (Settings{c.token, "kim@example.org", "용어"}));
    EXPECT_EQ(settings_file_text(), c.file);
    EXPECT_EQ(mode_of(file()), 0600u);
    if (c.store != Store::Unreachable) {
      EXPECT_EQ(*keyring.lookup(), c.stored);
      EXPECT_EQ(load_settings(keyring).token, c.token) << "loaded again";
    }
  }
}

// Signing out also forgets a token that had to stay in the file.
TEST_F(SettingsFile, SignOutClearsATokenLeftInTheFile) {
  write_settings_file(R"({"token":"file-token","email":"kim@example.org","glossary":"용어"})");
  class NoStore final : public platform::Keyring {
   public:
    Result<std::optional<std::string>> lookup() override { return fail("no keyring"); }
    Result<void> store(const std::string&) override { return fail("no keyring"); }
    Result<void> remove() override { return {}; }
  } no_store;
  ASSERT_EQ(load_settings(no_store).token, "file-token");
  ASSERT_TRUE(update_settings(no_store, [](Settings& s) {
    s.token.clear();
    s.email.clear();
  }));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"","glossary":"용어"})");
}

TEST_F(SettingsFile, BadFileIsRewrittenWholeByNextSave) {
  write_settings_file(R"({"token":"","email":5,"glossary":"old","theme":"dark"})");
  ASSERT_TRUE(set_glossary(keyring_, "new"));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"","glossary":"new"})");
}

TEST_F(SettingsFile, ForeignMembersDisappearAfterSave) {
  write_settings_file(R"({"theme":"dark","email":"kim@example.org","extra":{"a":1}})");
  ASSERT_TRUE(set_glossary(keyring_, "용어"));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"용어"})");
}

// The switch is written only when off, so a file with it on is the one the
// released versions write; either way the texts survive.
TEST_F(SettingsFile, CallAlertsSwitchKeepsTheRest) {
  write_settings_file(R"({"token":"","email":"kim@example.org","glossary":"용어"})");
  EXPECT_TRUE(call_alerts_enabled());
  ASSERT_TRUE(set_call_alerts(keyring_, false));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"용어","call_alerts":false})");
  EXPECT_FALSE(call_alerts_enabled());
  ASSERT_TRUE(set_glossary(keyring_, "새 용어"));
  EXPECT_FALSE(call_alerts_enabled()) << "saving the glossary keeps the switch";
  ASSERT_TRUE(set_call_alerts(keyring_, true));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"새 용어"})");
  EXPECT_TRUE(call_alerts_enabled());
}

// Off reads from a file without the member, as every older version writes
// it; on is written as the last member, after the call alerts.
TEST_F(SettingsFile, StartAtLoginIsTheLastMemberAndKeepsTheRest) {
  write_settings_file(R"({"token":"","email":"kim@example.org","glossary":"용어"})");
  EXPECT_FALSE(start_at_login_enabled());
  ASSERT_TRUE(set_start_at_login(keyring_, true));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"용어","start_at_login":true})");
  ASSERT_TRUE(set_call_alerts(keyring_, false));
  EXPECT_EQ(settings_file_text(),
            R"({"token":"","email":"kim@example.org","glossary":"용어","call_alerts":false,"start_at_login":true})");
  ASSERT_TRUE(set_glossary(keyring_, "새 용어"));
  EXPECT_TRUE(start_at_login_enabled()) << "saving the glossary keeps the setting";
  ASSERT_TRUE(set_start_at_login(keyring_, false));
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"새 용어","call_alerts":false})");
  EXPECT_FALSE(start_at_login_enabled());
}

TEST_F(SettingsFile, SetGlossaryTrimsOnlyTheEnds) {
  ASSERT_TRUE(keyring_.store("token"));
  write_settings_file(R"({"email":"kim@example.org"})");
  auto saved = set_glossary(keyring_, "  \t\u3000김철수\n\n회의실 A\r\n  \u00a0\n\n");
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(get_glossary(keyring_), "김철수\n\n회의실 A");
  EXPECT_EQ(load_settings(keyring_), (Settings{"token", "kim@example.org", "김철수\n\n회의실 A"}));

  ASSERT_TRUE(set_glossary(keyring_, " \n\u2003 "));
  EXPECT_EQ(get_glossary(keyring_), "");
}

TEST_F(SettingsFile, StoreFailureEndsSaveBeforeTheFile) {
  const std::string before = R"({"token":"","email":"kim@example.org","glossary":"old"})";
  write_settings_file(before);
  const std::string store_text = "The name org.freedesktop.secrets was not provided by any .service files";
  keyring_.make_unavailable(store_text);
  for (const Settings& settings : {Settings{"new-token", "x", "new"}, Settings{"", "x", "new"}}) {
    auto saved = save_settings(keyring_, settings);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), store_text);
    EXPECT_EQ(settings_file_text(), before);
  }
}

// The glossary and the switch live in the file alone: saving and reading
// them never waits for, nor fails with, the credential store.
TEST_F(SettingsFile, GlossaryAndSwitchNeverAskTheStore) {
  write_settings_file(R"({"token":"","email":"kim@example.org","glossary":"old"})");
  keyring_.make_unavailable("The name org.freedesktop.secrets was not provided by any .service files");
  auto glossary_saved = set_glossary(keyring_, "new");
  ASSERT_TRUE(glossary_saved) << glossary_saved.error().text();
  ASSERT_TRUE(set_call_alerts(keyring_, false));
  EXPECT_EQ(get_glossary(keyring_), "new");
  EXPECT_FALSE(call_alerts_enabled());
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"kim@example.org","glossary":"new","call_alerts":false})");
}

TEST_F(SettingsFile, FolderThatCannotBeMadeFailsNamingTheSettingsFile) {
  // A regular file where the config folder should be: no folder can be made
  // below it, whatever the user's rights.
  ASSERT_TRUE(fs::write_file(home_.root() / "blocker", "x"));
  set_config_home(home_.root() / "blocker" / "config");
  auto saved = set_glossary(keyring_, "용어");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text(), "settings.json: Not a directory");
}

// The file and its folder are the user's alone whatever the umask, also
// where an older version left the file readable by others.
TEST_F(SettingsFile, ReplaceIsPrivateAndLeavesNoTemporaryFile) {
  const auto mode_of = [](const stdfs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
  };
  for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
    SCOPED_TRACE(fmt::format("umask {:03o}", mask));
    stdfs::remove_all(file().parent_path());
    const mode_t old_mask = ::umask(mask);
    const bool first = save_settings(keyring_, Settings{"", "", "one"}).has_value();
    const mode_t first_mode = mode_of(file());
    ::chmod(file().c_str(), 0644);
    const bool second = save_settings(keyring_, Settings{"", "", "two"}).has_value();
    ::umask(old_mask);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first_mode, 0600u);
    EXPECT_EQ(mode_of(file()), 0600u);
    EXPECT_EQ(mode_of(file().parent_path()), 0700u);
  }
  EXPECT_EQ(settings_file_text(), R"({"token":"","email":"","glossary":"two"})");
  std::vector<std::string> names;
  for (const auto& entry : stdfs::directory_iterator(file().parent_path())) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
}

// A reader racing the writer must only ever see a whole file, old or new: a
// truncate-then-write would show it empty or cut short now and then.
TEST_F(SettingsFile, ReadersNeverSeeAPartialFile) {
  const Settings small{"", "", "a"};
  const Settings large{"", "kim@example.org", std::string(20000, 'x')};
  ASSERT_TRUE(save_settings(keyring_, small));
  const std::string small_text = settings_file_text();
  ASSERT_TRUE(save_settings(keyring_, large));
  const std::string large_text = settings_file_text();

  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      auto text = fs::read_file(file());
      if (!text || (*text != small_text && *text != large_text)) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(save_settings(keyring_, i % 2 ? large : small));
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// A credential store that takes its time to answer, as a real one over D-Bus
// does, which widens the gap between a writer's load and its save.
class SlowKeyring final : public platform::Keyring {
 public:
  Result<std::optional<std::string>> lookup() override {
    auto found = inner_.lookup();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return found;
  }
  Result<void> store(const std::string& secret) override { return inner_.store(secret); }
  Result<void> remove() override { return inner_.remove(); }

 private:
  platform::MemoryKeyring inner_;
};

// A sign-in finishing while the glossary is saved must lose neither change:
// each writer counts up its own member, so any lost update shows in a count.
TEST_F(SettingsFile, OverlappingWritersLoseNothing) {
  constexpr int kRounds = 50;
  SlowKeyring keyring_;
  auto count = [](const std::string& text) { return text.empty() ? 0 : std::stoi(text); };
  std::thread account([&] {
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(update_settings(keyring_, [&](Settings& s) { s.email = std::to_string(count(s.email) + 1); }));
  });
  std::thread glossary([&] {
    // The only glossary writer, so reading and then setting counts exactly
    // unless another writer puts back an older glossary.
    for (int i = 0; i < kRounds; ++i)
      ASSERT_TRUE(set_glossary(keyring_, std::to_string(count(get_glossary(keyring_)) + 1)));
  });
  account.join();
  glossary.join();
  const Settings settings = load_settings(keyring_);
  EXPECT_EQ(settings.email, std::to_string(kRounds));
  EXPECT_EQ(settings.glossary, std::to_string(kRounds));
}

// The same record through the real Secret Service of the test session.
TEST_F(SettingsFile, TokenRoundTripThroughSecretService) {
  static std::mt19937_64 random{std::random_device{}()};
  const std::string service = fmt::format("org.velmarquint.corvalen.test.{}.{:x}", ::getpid(), random());
  auto keyring = platform::make_secret_service_keyring(service);

  const Settings signed_in{"secret-token", "kim@example.org", "용어"};
  auto saved = save_settings(*keyring, signed_in);
  ASSERT_TRUE(saved) << saved.error().text();
  EXPECT_EQ(load_settings(*platform::make_secret_service_keyring(service)), signed_in);

  ASSERT_TRUE(update_settings(*keyring, [](Settings& s) {
    s.token.clear();
    s.email.clear();
  }));
  EXPECT_EQ(load_settings(*keyring), (Settings{"", "", "용어"}));
  EXPECT_EQ(*keyring->lookup(), std::nullopt);
}

}  // namespace
}  // namespace corvalen::account
