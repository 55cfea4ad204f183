#pragma once
// The desktop's trash: files and folders moved there keep what they hold and
// can be restored from the file manager. Linux uses GIO's trash (the
// freedesktop.org layout: the home trash under $XDG_DATA_HOME/Trash, or a
// .Trash-$UID folder at the top of another file system).

#include <filesystem>
#include <memory>

#include "core/error.h"

namespace corvalen::platform {

enum class TrashOutcome {
  Moved,        // the item is in the trash
  Unavailable,  // its file system has no trash the desktop can use; nothing moved
};

class Trash {
 public:
  virtual ~Trash() = default;
  // Moves the file or folder `path` (with everything in it) to the trash.
  // Fails with the file's name and the system's text when it cannot be moved
  // for any other reason ("mic.wav: No such file or directory"). Any thread.
  virtual Result<TrashOutcome> move_to_trash(const std::filesystem::path& path) = 0;
};

std::unique_ptr<Trash> make_desktop_trash();

}  // namespace corvalen::platform
