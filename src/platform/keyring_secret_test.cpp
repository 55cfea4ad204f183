#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/keyring.h"
#include "support/silent_secret_service.h"

namespace corvalen::platform {
namespace {

// ctest runs test processes side by side against the same keyring daemon, so
// every keyring here gets a service name no other run uses.
std::string unique_service() {
  static std::mt19937_64 random{std::random_device{}()};
  return fmt::format("org.velmarquint.corvalen.test.{}.{:x}", ::getpid(), random());
}

// Counts the items with this service attribute, whatever their schema, to see
// that a second store replaced the item instead of adding one.
int count_items(const std::string& service) {
  static const SecretSchema any_schema = {
      "org.velmarquint.corvalen.token",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  GError* error = nullptr;
  GList* items =
      secret_password_search_sync(&any_schema, SECRET_SEARCH_ALL, nullptr, &error, "service", service.c_str(), nullptr);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  const int count = static_cast<int>(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return count;
}

TEST(SecretServiceKeyring, StoresReplacesLooksUpAndDeletes) {
  const std::string service = unique_service();
  auto keyring = make_secret_service_keyring(service);

  auto absent = keyring->lookup();
  ASSERT_TRUE(absent) << absent.error().text();
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(keyring->store("first-token"));
  const std::string second = "두 번째 token \"with\" quotes";
  auto replaced = keyring->store(second);
  ASSERT_TRUE(replaced) << replaced.error().text();
  EXPECT_EQ(count_items(service), 1);

  // A fresh object sees what the store keeps, not a copy in memory.
  auto found = make_secret_service_keyring(service)->lookup();
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(*found, second);

  auto removed = keyring->remove();
  ASSERT_TRUE(removed) << removed.error().text();
  EXPECT_EQ(*keyring->lookup(), std::nullopt);
  EXPECT_EQ(count_items(service), 0);

  auto removed_again = keyring->remove();
  EXPECT_TRUE(removed_again) << removed_again.error().text();
}

TEST(SecretServiceKeyring, ServicesKeepSeparateItems) {
  auto first = make_secret_service_keyring(unique_service());
  auto second = make_secret_service_keyring(unique_service());
  ASSERT_TRUE(first->store("one"));
  EXPECT_EQ(*second->lookup(), std::nullopt);
  ASSERT_TRUE(second->remove());
  EXPECT_EQ(*first->lookup(), "one");
  ASSERT_TRUE(first->remove());
}

// Needs a session bus of its own, so it runs in a fresh child process where
// GLib has not yet connected to the real one.
TEST(SecretServiceKeyringDeathTest, UnreachableStoreReportsLibsecretText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/corvalen-bus", 1);
        ::unsetenv("DISPLAY");
        auto found = make_secret_service_keyring(unique_service())->lookup();
        if (found) std::_Exit(1);
        std::fprintf(stderr, "[%s]\n", found.error().text().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), R"(\[Could not connect: No such file or directory\])");
}

// A session bus of its own with no service files: nothing provides
// org.freedesktop.secrets there. Stopped with the test.
class BusWithoutSecrets {
 public:
  BusWithoutSecrets() {
    dir_ = std::filesystem::temp_directory_path() / fmt::format("corvalen-bus-{}-{:x}", ::getpid(), random_id());
    std::filesystem::create_directories(dir_);
    const auto config = dir_ / "bus.conf";
    address_ = "unix:path=" + (dir_ / "bus").string();
    std::ofstream(config) << "<busconfig><type>session</type><listen>" << address_
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                             "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", ("--config-file=" + config.string()).c_str(),
               static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    // Ready once its socket exists.
    for (int i = 0; i < 200 && !std::filesystem::exists(dir_ / "bus"); ++i) ::usleep(25'000);
  }
  ~BusWithoutSecrets() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(dir_);
  }
  const std::string& address() const { return address_; }

 private:
  static std::uint64_t random_id() {
    static std::mt19937_64 random{std::random_device{}()};
    return random();
  }
  std::filesystem::path dir_;
  std::string address_;
  pid_t pid_ = -1;
};

// The address of a bus without secrets provider, started once per process.
// The death test's child is a fresh start of this program that inherits the
// environment, so it reuses the parent's bus instead of starting its own
// (which would outlive it and hold the death test's pipe open).
std::string bus_without_secrets() {
  constexpr const char* kVariable = "CORVALEN_TEST_BUS_WITHOUT_SECRETS";
  if (const char* inherited = std::getenv(kVariable)) return inherited;
  static BusWithoutSecrets bus;
  ::setenv(kVariable, bus.address().c_str(), 1);
  return bus.address();
}

// Desktops without any Secret Service exist: deleting is then "nothing to
// delete", and storing says which kind of keyring is missing.
TEST(SecretServiceKeyringDeathTest, NoProviderDeletesNothingAndStoringNamesTheMissingKeyring) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string bus = bus_without_secrets();
  ASSERT_TRUE(std::filesystem::exists(bus.substr(std::string("unix:path=").size())));
  for (const std::string& address : {bus, std::string("unix:path=/nonexistent/corvalen-bus")}) {
    EXPECT_EXIT(
        {
          ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
          ::unsetenv("DISPLAY");
          auto keyring = make_secret_service_keyring(unique_service());
          if (!keyring->remove()) std::_Exit(1);
          auto stored = keyring->store("token-value");
          if (stored) std::_Exit(2);
          // The bus's words without GDBus's remote-error prefix.
          if (stored.error().text().find("GDBus.Error") != std::string::npos) std::_Exit(3);
          std::fprintf(stderr, "[%s]\n", stored.error().text().c_str());
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        R"(\[로그인 토큰을 보관할 Secret Service 키링이 필요함 \(GNOME Keyring, KWallet, KeePassXC 등\): .+\])")
        << address;
  }
}

// A keyring daemon that owns its name but never answers: every call ends
// within the answer limit and reads as no keyring at all (lookup fails,
// remove has nothing to do, store asks for a keyring), never D-Bus's
// 25-second wait per call.
TEST(SecretServiceKeyringDeathTest, SilentProviderCountsAsNoneWithinTheLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string bus = bus_without_secrets();
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        ::unsetenv("DISPLAY");
        testing::SilentSecretService silent(bus);
        // No pause after silence: each call asks the service again.
        auto keyring =
            make_secret_service_keyring(unique_service(), KeyringLimits{.answer = std::chrono::seconds(1),
                                                                        .whole_call = std::chrono::seconds(1),
                                                                        .silent_pause = {}});
        const auto began = std::chrono::steady_clock::now();
        auto found = keyring->lookup();
        if (found) std::_Exit(1);
        if (!keyring->remove()) std::_Exit(2);
        auto stored = keyring->store("token-value");
        if (stored) std::_Exit(3);
        // Three calls of one second each; far below one D-Bus default wait.
        if (std::chrono::steady_clock::now() - began > std::chrono::seconds(20)) std::_Exit(4);
        // With the pause, the calls after the first silence do not ask at all.
        const int asked = silent.calls();
        auto pausing = make_secret_service_keyring(unique_service(), KeyringLimits{.answer = std::chrono::seconds(1)});
        if (pausing->lookup() || pausing->store("x") || !pausing->remove()) std::_Exit(5);
        if (silent.calls() != asked + 1) std::_Exit(6);
        std::fprintf(stderr, "[%s] [%s]\n", found.error().text().c_str(), stored.error().text().c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      R"(\[Secret Service가 1초 안에 응답하지 않음\] \[로그인 토큰을 보관할 Secret Service 키링이 필요함 \(GNOME Keyring, KWallet, KeePassXC 등\): Secret Service가 1초 안에 응답하지 않음\])");
}

}  // namespace
}  // namespace corvalen::platform
