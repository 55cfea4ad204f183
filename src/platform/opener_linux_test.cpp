/*
 * Tests the Linux opener against a dbus-daemon started for each test and an in-process file
 * manager double that owns the FileManager1 name on it. The fixture builds a temporary home
 * holding a meeting folder whose name needs URI escaping, so the tests check the URI the double
 * receives, how a refusal's text reaches the caller, the rejection of a relative path, and the
 * fallback that launches the default folder application when no file manager is on the bus. Each
 * test gets its own bus, so doubles never answer a parallel test.
 */
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/fs.h"
#include "platform/opener.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace corvalen::platform {
namespace {

namespace stdfs = std::filesystem;

// The folder name holds spaces and non-ASCII text so that the URI sent to the file manager must be
// escaped.
constexpr const char* kMeeting = "2026-03-14 0930 주간 회의";
// The form the test expects that name to take inside a file URI, percent-escaped byte by byte.
constexpr const char* kMeetingEscaped = "2026-03-14%200930%20%EC%A3%BC%EA%B0%84%20%ED%9A%8C%EC%9D%98";

// Registered by the double; its signature matches the "(^ass)" arguments the opener sends.
constexpr const char* kFileManagerXml = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// A file manager double on its own thread and connection: owns
// org.freedesktop.FileManager1 on the bus at `address` and records every
// ShowItems call, answering either with success or with a D-Bus error.
class FileManagerService {
 public:
  // kShow replies with an empty success; kRefuse replies with a D-Bus Failed error whose message
  // the refusal test expects to read back.
  enum class Answer { kShow, kRefuse };
  struct Call {
    std::vector<std::string> uris;
    std::string startup_id;
  };

  // Blocks until the service thread reports; an empty text means the name is owned and the loop is
  // about to run, anything else is the reason it is not, and the thread has then already ended.
  FileManagerService(std::string address, Answer answer) : address_(std::move(address)), answer_(answer) {
    std::promise<std::string> ready;
    auto started = ready.get_future();
    // The thread only touches `ready` before `started.get()` returns, so the local promise
    // outlives its use.
    thread_ = std::thread([this, &ready] { run(ready); });
    const std::string problem = started.get();
    if (!problem.empty()) {
      thread_.join();
      ADD_FAILURE() << "file manager double: " << problem;
    }
  }
  // A double that failed to start was joined in the constructor and is not joinable here.
  ~FileManagerService() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void run(std::promise<std::string>& ready) {
    GMainContext* context = g_main_context_new();
    // A context of the thread's own makes the connection dispatch incoming calls here, not on the
    // test thread's default context.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* connection =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(kFileManagerXml, &error) : nullptr;
    // Only method calls are handled; the interface has no properties.
    static const GDBusInterfaceVTable vtable = {&FileManagerService::on_call, nullptr, nullptr, {}};
    guint registration = 0;
    if (node)
      registration = g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                       &vtable, this, nullptr, &error);
    GVariant* owned = nullptr;
    // The name is requested only once the object is registered, so a call routed by name finds the
    // path ready.
    if (registration)
      owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "RequestName",
                                          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* no queue */),
                                          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (owned) {
      g_variant_unref(owned);
      // Set before `ready` is fulfilled, so the destructor, which can only run after the
      // constructor returned, always finds the loop.
      loop_ = g_main_loop_new(context, FALSE);
      ready.set_value("");
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    } else {
      ready.set_value(error ? error->message : "could not start");
    }
    if (error) g_error_free(error);
    // Unregistered before the connection closes, and the context is popped only after everything
    // bound to it is gone.
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    if (node) g_dbus_node_info_unref(node);
    if (connection) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  // Runs on the service thread while `calls()` may run on the test thread, hence the mutex around
  // the record.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FileManagerService*>(self_pointer);
    gchar** uris = nullptr;
    const gchar* startup_id = nullptr;
    // "^as" gives a copy freed below with g_strfreev; "&s" borrows the startup id from
    // `parameters`, so it is copied into the record before returning.
    g_variant_get(parameters, "(^as&s)", &uris, &startup_id);
    Call call;
    for (gchar** uri = uris; *uri; ++uri) call.uris.emplace_back(*uri);
    call.startup_id = startup_id;
    g_strfreev(uris);
    {
      std::lock_guard lock(self->mutex_);
      self->calls_.push_back(std::move(call));
    }
    if (self->answer_ == Answer::kShow)
      g_dbus_method_invocation_return_value(invocation, nullptr);
    else
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "Could not show the items");
  }

  std::string address_;
  Answer answer_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A message bus of the test's own, so that a file manager double started by
// one test never answers another test running in parallel.
class PrivateBus {
 public:
  // Any failure leaves the address empty, which SetUp reports as a daemon that did not start.
  explicit PrivateBus(const stdfs::path& folder) {
    const auto config = folder / "bus.conf";
    // The bus listens on a socket in the test's folder and lets any client own any name and send
    // anywhere, so the double can take the file manager's name.
    const std::string text =
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:dir=" +
        folder.string() +
        "</listen>"
        "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
        "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    if (!fs::write_file(config, text)) return;
    const std::string config_option = "--config-file=" + config.string();
    // --print-address=1 writes the bus address, one line, to the stdout pipe read below.
    const gchar* argv[] = {"dbus-daemon", config_option.c_str(), "--nofork", "--print-address=1", nullptr};
    gint out = -1;
    // The child is not reaped by GLib, so the destructor can wait for it itself.
    if (!g_spawn_async_with_pipes(
            nullptr, const_cast<gchar**>(argv), nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
            &pid_, nullptr, &out, nullptr, nullptr))
      return;
    // Reads the address one byte at a time up to the newline, which dbus-daemon writes once it is
    // listening.
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out);
  }
  // A pid of zero means the daemon was never spawned.
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
  }
  const std::string& address() const { return address_; }

 private:
  GPid pid_ = 0;
  std::string address_;
};

// Each test gets a fresh home with meetings/<kMeeting>/meta.json under it.
class SystemOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start";
    folder_ = home_.root() / "meetings" / kMeeting;
    stdfs::create_directories(folder_);
    ASSERT_TRUE(fs::write_file(folder_ / "meta.json", "{}"));
  }

  // Expects the root path itself to need no escaping; only the meeting name is written
  // pre-escaped.
  std::string folder_uri() const { return "file://" + (home_.root() / "meetings").string() + "/" + kMeetingEscaped; }

  TempHome home_;
  // Declared after `home_` so the home folder exists before the bus writes its configuration into
  // it.
  PrivateBus bus_{home_.root()};
  stdfs::path folder_;
};

TEST_F(SystemOpener, AsksFileManagerToSelectFileByEscapedUri) {
  FileManagerService service(bus_.address(), FileManagerService::Answer::kShow);
  // The plain factory looks up the session bus through this variable, so it reaches the private
  // bus.
  home_.set("DBUS_SESSION_BUS_ADDRESS", bus_.address());
  const auto revealed = make_system_opener()->reveal_file(folder_ / "meta.json");
  ASSERT_TRUE(revealed) << revealed.error().text();

  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 1u);
  // One URI for the file itself, not its folder, and the startup id left empty.
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{folder_uri() + "/meta.json"});
  EXPECT_EQ(calls[0].startup_id, "");
}

TEST_F(SystemOpener, FileManagerRefusalReachesCallerAsItsOwnText) {
  FileManagerService service(bus_.address(), FileManagerService::Answer::kRefuse);
  // The address is given to the factory, so the environment's session bus plays no part.
  const auto revealed = make_system_opener(bus_.address())->reveal_file(folder_ / "meta.json");
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().text(), "Could not show the items");
  // The refusal is not treated as a missing file manager: no folder fallback follows the one call.
  EXPECT_EQ(service.calls().size(), 1u);
}

TEST_F(SystemOpener, RelativePathIsRefusedWithGLibText) {
  // The URI conversion fails first, so no bus call is made and no double is needed.
  const auto revealed = make_system_opener(bus_.address())->reveal_file("meetings/meta.json");
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().text(), "The pathname “meetings/meta.json” is not an absolute path");
}

// Without a file manager on the bus the containing folder is opened with the
// default application for folders: here a script that records its argument.
// GLib reads the XDG folders once per process, so this test runs only in a
// process where they are still this test's own (as under ctest).
TEST_F(SystemOpener, WithoutFileManagerOpensContainingFolder) {
  // The desktop file and mimeapps.list written below are found only if GLib reads its data and
  // config folders from this home.
  if (g_get_user_data_dir() != (home_.root() / "data").string() ||
      g_get_user_config_dir() != (home_.root() / "config").string())
    GTEST_SKIP() << "GLib fixed its XDG folders earlier in this process; run this test alone";
  const auto script = home_.root() / "record-launch";
  const auto record = home_.root() / "launched";
  // The script writes to a temporary name and then renames it, so the record file appears only
  // with its full content.
  ASSERT_TRUE(fs::write_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() + ".tmp\" && mv \"" +
                                         record.string() + ".tmp\" \"" + record.string() + "\"\n"));
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  ASSERT_TRUE(fs::create_dirs(home_.root() / "data" / "applications"));
  ASSERT_TRUE(fs::write_file(home_.root() / "data" / "applications" / "corvalen-test-folders.desktop",
                             "[Desktop Entry]\nType=Application\nName=Folder recorder\nExec=" + script.string() +
                                 " %u\nMimeType=inode/directory;\nNoDisplay=true\n"));
  ASSERT_TRUE(fs::create_dirs(home_.root() / "config"));
  ASSERT_TRUE(fs::write_file(home_.root() / "config" / "mimeapps.list",
                             "[Default Applications]\ninode/directory=corvalen-test-folders.desktop\n"));

  // No double owns the name on this bus, so ShowItems fails as a missing service and the folder is
  // launched instead.
  const auto revealed = make_system_opener(bus_.address())->reveal_file(folder_ / "meta.json");
  ASSERT_TRUE(revealed) << revealed.error().text();

  // GIO finishes its launch bookkeeping on the default main context.
  (void)support::eventually(
      [&] {
        // Drains every pending event on the default context before each check.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        return stdfs::exists(record);
      },
      std::chrono::seconds(20), std::chrono::milliseconds(20));
  auto launched = fs::read_file(record);
  ASSERT_TRUE(launched) << "the folder application was not started";
  // GIO hands a local folder over as its path, even for a %u field.
  EXPECT_EQ(*launched, folder_.string() + "\n");
  // Keeps draining the context for about a tenth of a second more, so GIO's remaining launch
  // events run before the fixture is torn down.
  for (int i = 0; i < 10; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
}  // namespace corvalen::platform
