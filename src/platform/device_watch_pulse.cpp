#include "platform/device_watch_pulse.h"

#include <atomic>

#include "platform/pulse_connection.h"

namespace corvalen::platform::pulse {

namespace {

// Server, sink and source events on a connection of its own. Only what can
// move a default is passed on: any server change (the defaults are server
// properties) and devices appearing or disappearing; volume changes and the
// like are not.
class PulseWatch final : public DeviceWatch {
 public:
  static Result<std::unique_ptr<DeviceWatch>> start(ChangeCallback on_change) {
    auto connection = TRY(Connection::connect());
    auto watch = std::unique_ptr<PulseWatch>(new PulseWatch(std::move(connection), std::move(on_change)));
    Lock lock(*watch->connection_);
    pa_context* context = watch->connection_->context();
    pa_context_set_subscribe_callback(context, &PulseWatch::on_event, watch.get());
    pa_context_set_state_callback(context, &PulseWatch::on_state, watch.get());
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK |
                                                          PA_SUBSCRIPTION_MASK_SOURCE);
    if (!watch->connection_->wait_for(pa_context_subscribe(context, mask, &PulseWatch::on_subscribed, watch.get())))
      return fail(watch->connection_->last_error());
    return std::unique_ptr<DeviceWatch>(std::move(watch));
  }

  ~PulseWatch() override {
    Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
    // The connection's own state callback only wakes waiters; it is safe again.
    pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
  }

  bool broken() const override { return broken_.load(std::memory_order_acquire); }

 private:
  PulseWatch(std::shared_ptr<Connection> connection, ChangeCallback on_change)
      : connection_(std::move(connection)), on_change_(std::move(on_change)) {}

  static void on_subscribed(pa_context*, int, void* self_pointer) {
    pa_threaded_mainloop_signal(static_cast<PulseWatch*>(self_pointer)->connection_->loop(), 0);
  }

  static void on_event(pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self_pointer) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || kind != PA_SUBSCRIPTION_EVENT_CHANGE)
      static_cast<PulseWatch*>(self_pointer)->on_change_();
  }

  static void on_state(pa_context* context, void* self_pointer) {
    auto* self = static_cast<PulseWatch*>(self_pointer);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) && !self->broken_.exchange(true)) self->on_change_();
  }

  std::shared_ptr<Connection> connection_;
  ChangeCallback on_change_;
  std::atomic<bool> broken_{false};
};

}  // namespace

Result<std::unique_ptr<DeviceWatch>> watch_devices(ChangeCallback on_change) {
  return PulseWatch::start(std::move(on_change));
}

}  // namespace corvalen::platform::pulse
