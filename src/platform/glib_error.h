#pragma once
// The one translator of GLib's errors (GIO, GDBus, libsecret): every call site
// that fails with a GError turns it into an Error here. The message stays as
// GLib words it, except that an error a D-Bus peer sent loses GDBus's
// "GDBus.Error:<name>: " prefix: the peer's own words are what the user needs.

#include <glib.h>

#include "core/error.h"

namespace corvalen::platform {

// `error` as an Error; "unknown error" when there is none (a call that failed
// without saying why). The GError stays the caller's.
Error glib_error(const GError* error);

// The same, and frees `error` (which may be null).
Error take_glib_error(GError* error);

}  // namespace corvalen::platform
