#include <gio/gio.h>

#include <cerrno>

#include "core/fs.h"
#include "platform/glib_error.h"
#include "platform/trash.h"

namespace corvalen::platform {

namespace {

class GioTrash final : public Trash {
 public:
  Result<TrashOutcome> move_to_trash(const std::filesystem::path& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return TrashOutcome::Moved;
    // GIO answers "not supported" where it finds or makes no trash folder:
    // a file system without one, or a mount it treats as the system's own.
    const bool unavailable = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    const bool missing = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
    Error reason = take_glib_error(error);
    if (unavailable) return TrashOutcome::Unavailable;
    // GIO's texts name the whole path; ours name the file as the user knows it.
    if (missing) return fail(fs::file_error(ENOENT, path));
    return fail(std::move(reason).context(fs::display_name(path)));
  }
};

}  // namespace

std::unique_ptr<Trash> make_desktop_trash() { return std::make_unique<GioTrash>(); }

}  // namespace corvalen::platform
