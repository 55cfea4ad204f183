/*
 * Turns a GError into an Error, dropping a D-Bus peer's remote-error prefix; glib_error copies
 * first so the caller keeps its GError.
 */
#include "platform/glib_error.h"

#include <gio/gio.h>

namespace corvalen::platform {

Error take_glib_error(GError* error) {
  if (!error) return Error("unknown error");
  g_dbus_error_strip_remote_error(error);
  Error result(error->message ? error->message : "unknown error");
  g_error_free(error);
  return result;
}

Error glib_error(const GError* error) { return take_glib_error(error ? g_error_copy(error) : nullptr); }

}  // namespace corvalen::platform
