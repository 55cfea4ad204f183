/*
 * Checks both translators on a local GIO error, a D-Bus peer's error and no error. Each case
 * expects GLib's message text, without the peer prefix.
 */
#include "platform/glib_error.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace corvalen::platform {
namespace {

TEST(GlibError, KeepsGlibsWordsButNotGdbusPrefixOfAPeersError) {
  const struct {
    const char* name;
    GError* error;
    const char* expected;
  } cases[] = {
      {"local",
       g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "Trashing on system internal mounts is not supported"),
       "Trashing on system internal mounts is not supported"},
      {"peer", g_dbus_error_new_for_dbus_error("org.freedesktop.FileManager1.Error", "Could not show the items"),
       "Could not show the items"},
      {"none", nullptr, "unknown error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glib_error(c.error).text(), c.expected);
    // This must run after glib_error, which only reads the GError; take_glib_error frees it, so
    // swapping the two would read freed memory.
    EXPECT_EQ(take_glib_error(c.error).text(), c.expected);  // frees it
  }
}

}  // namespace
}  // namespace corvalen::platform
