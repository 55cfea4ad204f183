#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "platform/sleep_guard.h"

namespace corvalen::platform {

namespace {

// A hanging logind must not hold up the start of a recording for long.
constexpr int kCallTimeoutMs = 5000;

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
using Bus = std::unique_ptr<GDBusConnection, Unref<GDBusConnection>>;

// A private connection to the system bus instead of the process-wide shared
// one: it goes away with its owner, and a lock does not depend on it.
Bus open_system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  Bus bus(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  g_clear_error(&error);
  return bus;
}

// logind's Inhibit: the lock's descriptor, or -1.
int inhibit(GDBusConnection* bus, const char* what, const char* mode) {
  GError* error = nullptr;
  GUnixFDList* fds = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
      g_variant_new("(ssss)", what, "Corvalen", "회의 녹음", mode), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
      kCallTimeoutMs, nullptr, &fds, nullptr, &error);
  std::unique_ptr<GUnixFDList, Unref<GUnixFDList>> fd_list(fds);
  if (!reply) {
    g_clear_error(&error);
    return -1;
  }
  gint32 handle = -1;
  g_variant_get(reply, "(h)", &handle);
  g_variant_unref(reply);
  if (!fd_list || handle < 0 || handle >= g_unix_fd_list_get_length(fd_list.get())) return -1;
  // The list keeps (and later closes) its own copy; get() hands out a duplicate.
  const int fd = g_unix_fd_list_get(fd_list.get(), handle, &error);
  g_clear_error(&error);
  return fd;
}

}  // namespace

// The delay lock and the PrepareForSleep listener, on a thread of their own
// with its own main context, so that the handler may take its time without
// holding up the window.
class SleepWatch {
 public:
  // Nothing when the system bus cannot be reached.
  static std::unique_ptr<SleepWatch> start(SleepHandler handler) {
    std::unique_ptr<SleepWatch> watch(new SleepWatch(std::move(handler)));
    std::promise<bool> ready;
    std::future<bool> listening = ready.get_future();
    watch->thread_ = std::thread([self = watch.get(), ready = std::move(ready)]() mutable { self->run(ready); });
    if (listening.wait_for(std::chrono::milliseconds(kCallTimeoutMs + 1000)) != std::future_status::ready ||
        !listening.get())
      return nullptr;
    return watch;
  }

  ~SleepWatch() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    if (delay_fd_ >= 0) ::close(delay_fd_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

 private:
  explicit SleepWatch(SleepHandler handler)
      : handler_(std::move(handler)), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}

  void run(std::promise<bool>& ready) {
    g_main_context_push_thread_default(context_);
    Bus bus = open_system_bus();
    guint subscription = 0;
    if (bus) {
      bus_ = bus.get();
      // Only logind's own signal counts: the bus names the sender.
      subscription = g_dbus_connection_signal_subscribe(
          bus.get(), "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
          "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SleepWatch::on_signal, this, nullptr);
      delay_fd_ = inhibit(bus.get(), "sleep", "delay");
    }
    ready.set_value(bus != nullptr);
    if (bus) {
      g_main_loop_run(loop_);
      g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
      g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    }
    bus_ = nullptr;
    g_main_context_pop_thread_default(context_);
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer self_pointer) {
    auto* self = static_cast<SleepWatch*>(self_pointer);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean going_to_sleep = FALSE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    if (going_to_sleep) {
      if (self->handler_) self->handler_(true);
      // logind sleeps once every delay lock is gone.
      if (self->delay_fd_ >= 0) ::close(self->delay_fd_);
      self->delay_fd_ = -1;
    } else {
      // Ready for the next sleep.
      if (self->delay_fd_ < 0 && self->bus_) self->delay_fd_ = inhibit(self->bus_, "sleep", "delay");
      if (self->handler_) self->handler_(false);
    }
  }

  SleepHandler handler_;
  GMainContext* context_;
  GMainLoop* loop_;
  GDBusConnection* bus_ = nullptr;  // while run() listens; used on its thread only
  int delay_fd_ = -1;
  std::thread thread_;
};

SleepGuard::SleepGuard(int fd, std::unique_ptr<SleepWatch> watch) : fd_(fd), watch_(std::move(watch)) {}

SleepGuard::SleepGuard(SleepGuard&& other) noexcept : fd_(other.fd_), watch_(std::move(other.watch_)) {
  other.fd_ = -1;
}

SleepGuard& SleepGuard::operator=(SleepGuard&& other) noexcept {
  if (this != &other) {
    watch_.reset();
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
    watch_ = std::move(other.watch_);
  }
  return *this;
}

SleepGuard::~SleepGuard() {
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
}

std::optional<SleepGuard> prevent_sleep(SleepHandler on_sleep) {
  Bus bus = open_system_bus();
  if (!bus) return std::nullopt;
  const int fd = inhibit(bus.get(), "sleep:idle", "block");
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<SleepWatch> watch;
  if (on_sleep) watch = SleepWatch::start(std::move(on_sleep));
  return SleepGuard(fd, std::move(watch));
}

}  // namespace corvalen::platform
