#pragma once
// The desktop webview shell: one window showing the packaged page, named
// commands from the page with JSON arguments and one answer each, events with
// JSON payloads to the page, a preventable close request, ending the page's
// processes before a restart.
//
// Threads: the shell is created and run on the main thread, which becomes the
// thread of its event loop. Commands, the close request and the setup step are
// delivered on that thread. emit(), post_to_main(), present() and the
// Responder may be used from any thread, the setup step's workers included;
// they queue their work for the event loop, which runs it on the main thread
// only. The Linux backend is GTK 3 + WebKitGTK 4.1 (shell_gtk.cpp).
//
// If the page's process ends abnormally, the shell loads the page afresh; the
// core goes on undisturbed and the new page picks up from its state.
//
// The page's side (ui/bridge.js): window.webkit.messageHandlers.invoke
// .postMessage({command, args}) resolves with the result's JSON text or
// rejects with an Error carrying the message; messageHandlers.version
// .postMessage(null) resolves with the version; events arrive as calls of
// window.__corvalen_event(name, payload), or, before the page has defined
// it, as [name, payload] pairs in the array window.__corvalen_held.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/events.h"
#include "core/json.h"

namespace corvalen::platform {

struct WindowConfig {
  std::string label;  // how the program names the window (the X11 window role)
  std::string title;
  int width = 0;  // initial size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  std::string page;  // asset path of the page, e.g. "index.html"
  // The page's background colours ("#rrggbb"), light and dark: the window and
  // the web view show the one of the desktop's appearance from the first
  // frame, before the page has loaded.
  std::string background_light{};
  std::string background_dark{};
  // Shown minimised at start (a start at login); present() brings it up.
  bool minimised = false;
};

// The one answer to one call from the page. Any thread, at most once; later
// answers are ignored. A responder destroyed without an answer rejects the
// call, so no promise of the page waits forever.
class Responder {
 public:
  virtual ~Responder() = default;
  // `json_text` is one JSON value; the page's promise resolves with that value,
  // objects with their members in the order of the text.
  virtual void resolve(std::string json_text) = 0;
  // The page's promise rejects with an Error whose message is exactly `message`.
  virtual void reject(std::string message) = 0;
};

// What a save dialog offers: its title, the file name it suggests, and the one
// kind of file it saves (a name and a pattern such as "*.pdf").
struct SaveRequest {
  std::string title;
  std::string suggested_name;
  std::string filter_name;
  std::string filter_pattern;
};
// The chosen file, or nothing when the user cancelled; an error for a place
// that is no local file.
using SaveAnswer = std::function<void(Result<std::optional<std::filesystem::path>>)>;
// The outcome of printing to a file, once the file is complete.
using PrintDone = std::function<void(Result<void>)>;

// What a close request of the window does: Allow closes it (the event loop
// ends), Prevent keeps it open, Hide takes it off the screen while the event
// loop and the process go on (present() shows it again, quit() ends it).
enum class CloseAction { Allow, Prevent, Hide };
// Automation lets a WebDriver server take control of the window (end-to-end
// tests); only the argument "--automation" switches it on.
enum class Automation { Off, On };

class Shell;

struct ShellConfig {
  WindowConfig window;
  // GResource folder holding the page assets ("/org/.../ui"); the assets are
  // served as corvalen://app/<path> with `content_security_policy` as a
  // response header.
  std::string resource_prefix;
  std::string content_security_policy;
  std::string app_name;  // shown to automation clients as the browser name
  std::string version;   // what the page's version() answers
  Automation automation = Automation::Off;

  // A call of the page: the command name and its argument value (an object
  // when the page passed one). Main thread. The handler answers through the
  // responder now or later, from any thread.
  std::function<void(const std::string& command, const json::Value& args, std::unique_ptr<Responder> responder)>
      on_command;
  // The window's close request (the title bar's close button, the window
  // manager's close). Main thread.
  std::function<CloseAction()> on_close_request;
  // Runs once on the main thread after the window exists and before the event
  // loop delivers anything. A failure ends run() with that error.
  std::function<Result<void>(Shell&)> setup;
  // Runs once on the main thread when the page has loaded for the first time.
  std::function<void()> on_first_load;
  // Runs once on the main thread when the page's process ends abnormally
  // before the page's document has loaded for the first time (a web engine
  // that cannot start on this system: the window stays blank). A process
  // that ends later is only reloaded.
  std::function<void()> on_page_failed_at_start;
};

class Shell : public EventSink {
 public:
  // Shows the window and runs the event loop until the window is closed.
  // Main thread, once. Fails when the setup step fails.
  virtual Result<void> run() = 0;

  // Delivers the event to every listener of the page. Any thread. Events
  // emitted while the page is loading (at start, or again after its process
  // ended) are held and delivered in order once it has loaded; only the
  // latest few hundred are held.
  void emit(const std::string& name, const json::Value& payload) override = 0;

  // Runs `task` on the main thread (soon, in order of posting). Any thread.
  // Tasks posted after the event loop ended never run.
  virtual void post_to_main(std::function<void()> task) = 0;

  // Brings the window to the front, showing it again when hidden. Any thread.
  virtual void present() = 0;

  // Whether the window is on the screen (not hidden by a close). Main thread.
  virtual bool window_shown() const = 0;

  // Closes the window and ends the event loop, as an allowed close would.
  // Main thread.
  virtual void quit() = 0;

  // Asks where to save a file in the desktop's save dialog (through its portal
  // where one runs), modal over the window; an existing file is replaced only
  // when the user confirms. Any thread; `done` runs on the main thread.
  virtual void choose_save_path(SaveRequest request, SaveAnswer done) = 0;

  // Prints the page as it shows now, with its print styles, to a PDF file at
  // `path` on A4 paper, without a dialog. Any thread; `done` runs on the main
  // thread once the file is written or the printing failed.
  virtual void print_to_pdf(std::filesystem::path path, PrintDone done) = 0;

  // For a restart: closes the window and returns once the web view's helper
  // processes have been ended and waited for (killed after a few seconds). Main thread; the event loop must not run
  // again afterwards.
  virtual void end_page() = 0;
};

// Builds the GTK shell: opens the display, registers the page's scheme and the
// bridge, creates (but does not show) the window.
// Fails with the toolkit's text, e.g. when no display can be opened.
Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config, int argc, char** argv);

}  // namespace corvalen::platform
