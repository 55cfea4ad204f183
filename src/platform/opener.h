#pragma once
// Shows a file to the user in the desktop's file manager, and opens web
// addresses in the default browser. Linux asks the session's FileManager1
// service and, when none is running or activatable, opens the containing
// folder with the default application for folders; addresses go to the
// default handler of their scheme (GIO, x-scheme-handler/https).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace corvalen::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Opens a file manager window on the folder of `file` (an absolute path)
  // with `file` selected. Blocks until the request was delivered; fails with
  // the desktop's own text when it could not be. Any thread.
  virtual Result<void> reveal_file(const std::filesystem::path& file) = 0;
  // Opens `uri` (an http or https address) with the user's default handler,
  // the browser. Returns once the handler was started; fails with the
  // desktop's own text when none could be. Any thread.
  virtual Result<void> open_uri(const std::string& uri) = 0;
};

// What a started handler gets in place of this process's own variables: a
// value sets the variable, nothing removes it. Empty: the process's own.
using HandlerEnvironment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The desktop's file manager, reached over the session D-Bus. Opens a private
// connection per call, so it holds none and cannot fail to start.
std::unique_ptr<Opener> make_system_opener();
// The same, starting handlers (browser, folder viewer) with
// `handler_environment` (a demo that runs in folders of its own opens links
// in the user's browser, as the user's session would).
std::unique_ptr<Opener> make_system_opener(HandlerEnvironment handler_environment);
// The same on the message bus at `bus_address` (a D-Bus address), for tests
// that run a bus of their own.
std::unique_ptr<Opener> make_system_opener(std::string bus_address);

}  // namespace corvalen::platform
