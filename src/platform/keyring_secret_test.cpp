#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/keyring.h"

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
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&any_schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.c_str(), nullptr);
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

}  // namespace
}  // namespace corvalen::platform
