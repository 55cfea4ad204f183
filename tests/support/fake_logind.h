#pragma once
// For tests: a private message bus standing in for the system bus, with a
// stand-in for systemd-logind's Inhibit method on it. While it lives,
// DBUS_SYSTEM_BUS_ADDRESS points the process at that bus. Each granted lock is
// a pipe whose write end goes to the caller; the lock counts as held until
// every copy of that end is closed, as with logind. The test can send
// logind's PrepareForSleep signal.

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"

extern char** environ;

namespace corvalen::platform::testing {

enum class LogindAnswer { Grant, Refuse };

class FakeLogind {
 public:
  struct Request {
    std::string what, who, why, mode;
    bool operator==(const Request&) const = default;
  };

  explicit FakeLogind(LogindAnswer answer = LogindAnswer::Grant) : answer_(answer) {
    if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) old_address_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "corvalen-bus.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    dir_ = pattern;
    address_ = "unix:path=" + (dir_ / "bus").string();
    {
      std::ofstream config(dir_ / "bus.conf");
      config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig><listen>"
             << address_
             << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                "</policy></busconfig>\n";
    }
    const std::string config_arg = "--config-file=" + (dir_ / "bus.conf").string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), nullptr};
    // The bus gets no copy of the test's output streams: a bus left behind by
    // a failed start must not keep the test runner waiting for their end.
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&streams, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = ::posix_spawnp(&daemon_, "dbus-daemon", &streams, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&streams);
    if (spawned != 0) throw std::runtime_error("dbus-daemon did not start");
    // Generous limits: a loaded machine can take seconds to start a process.
    if (!support::eventually([&] { return std::filesystem::exists(dir_ / "bus"); }, std::chrono::seconds(30),
                             std::chrono::milliseconds(10)))
      stop_daemon_and_throw("dbus-daemon did not listen");

    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    service_ = std::thread([this] { serve(); });
    const bool serving = support::eventually(
        [this] {
          std::lock_guard lock(mutex_);
          return serving_;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
    if (!serving) {
      quit_loop();
      stop_daemon_and_throw("fake logind did not start");
    }
  }

  ~FakeLogind() {
    quit_loop();
    for (int fd : held_) ::close(fd);
    stop_daemon();
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Emits PrepareForSleep(going_to_sleep) as logind does before a sleep
  // (true) and after the wake (false); returns once it is sent.
  void prepare_for_sleep(bool going_to_sleep) {
    struct Emit {
      FakeLogind* self;
      gboolean going;
      std::promise<void> sent;
    } emit{this, going_to_sleep ? TRUE : FALSE, {}};
    auto sent = emit.sent.get_future();
    g_main_context_invoke(
        context_,
        [](gpointer data) {
          auto* emit = static_cast<Emit*>(data);
          if (emit->self->bus_)
            g_dbus_connection_emit_signal(emit->self->bus_, nullptr, "/org/freedesktop/login1",
                                          "org.freedesktop.login1.Manager", "PrepareForSleep",
                                          g_variant_new("(b)", emit->going), nullptr);
          if (emit->self->bus_) g_dbus_connection_flush_sync(emit->self->bus_, nullptr, nullptr);
          emit->sent.set_value();
          return G_SOURCE_REMOVE;
        },
        &emit);
    sent.wait();
  }

  // Whether lock `i` (in order of granting) is still held, waiting up to
  // `patience` for a release to show.
  bool held(std::size_t i, std::chrono::milliseconds patience = std::chrono::milliseconds(0)) const {
    int fd;
    {
      std::lock_guard lock(mutex_);
      fd = held_.at(i);
    }
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(patience.count())) == 0;
  }

 private:
  // Through the loop's own context, so that a loop not yet running still ends.
  void quit_loop() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    service_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void stop_daemon() {
    ::kill(daemon_, SIGTERM);
    ::waitpid(daemon_, nullptr, 0);
    if (old_address_)
      ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_address_->c_str(), 1);
    else
      ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // A constructor that throws runs no destructor: end the bus here.
  [[noreturn]] void stop_daemon_and_throw(const char* what) {
    stop_daemon();
    throw std::runtime_error(what);
  }

  void serve() {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    GDBusConnection* bus = nullptr;
    // The socket file appears at bind(), a moment before the bus listens: a
    // loaded machine can see the connection refused in between.
    (void)support::eventually(
        [&] {
          g_clear_error(&error);
          bus = g_dbus_connection_new_for_address_sync(
              address_.c_str(),
              static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, &error);
          return bus != nullptr;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (bus) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.login1.Manager'><method name='Inhibit'>"
          "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='s' direction='in'/><arg type='h' direction='out'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {&FakeLogind::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/login1", node->interfaces[0], &vtable, this, nullptr,
                                        nullptr);
      GVariant* owned = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.login1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owned) g_variant_unref(owned);
      {
        std::lock_guard lock(mutex_);
        serving_ = true;
      }
      bus_ = bus;
      g_main_loop_run(loop_);
      bus_ = nullptr;
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
      g_dbus_node_info_unref(node);
    } else {
      g_clear_error(&error);
    }
    g_main_context_pop_thread_default(context_);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<FakeLogind*>(self_pointer);
    const gchar *what, *who, *why, *mode;
    g_variant_get(parameters, "(&s&s&s&s)", &what, &who, &why, &mode);
    std::lock_guard lock(self->mutex_);
    self->requests_.push_back({what, who, why, mode});
    if (self->answer_ == LogindAnswer::Refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "Permission denied");
      return;
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "pipe");
      return;
    }
    GUnixFDList* list = g_unix_fd_list_new();
    const gint handle = g_unix_fd_list_append(list, ends[1], nullptr);  // keeps a copy of its own
    ::close(ends[1]);
    self->held_.push_back(ends[0]);
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", handle), list);
    g_object_unref(list);
  }

  LogindAnswer answer_;
  std::filesystem::path dir_;
  std::string address_;
  pid_t daemon_ = -1;
  std::optional<std::string> old_address_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread service_;
  mutable std::mutex mutex_;
  bool serving_ = false;
  std::vector<Request> requests_;
  std::vector<int> held_;           // read ends of the granted locks
  GDBusConnection* bus_ = nullptr;  // used on the service thread only
};

}  // namespace corvalen::platform::testing
