#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <atomic>
#include <list>
#include <set>
#include <string_view>
#include <utility>

#include "platform/capture_watch.h"
#include "platform/pulse_connection.h"

namespace corvalen::platform {

namespace {

using pulse::Connection;
using pulse::kClientName;
using pulse::Lock;

// Follows the server's source outputs (capture streams) of client
// applications. A new one is looked up (its application, process, source),
// then its source (a monitor or not), before it is reported; an end is
// reported for reported streams only.
class PulseCaptureWatch final : public CaptureWatch {
 public:
  static Result<std::unique_ptr<CaptureWatch>> start(CaptureCallback on_change, LostCallback on_lost) {
    auto connection = TRY(Connection::connect());
    auto watch = std::unique_ptr<PulseCaptureWatch>(
        new PulseCaptureWatch(std::move(connection), std::move(on_change), std::move(on_lost)));
    Lock lock(*watch->connection_);
    pa_context* context = watch->connection_->context();
    pa_context_set_subscribe_callback(context, &PulseCaptureWatch::on_event, watch.get());
    pa_context_set_state_callback(context, &PulseCaptureWatch::on_state, watch.get());
    if (!watch->connection_->wait_for(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT,
                                                           &PulseCaptureWatch::on_done, watch.get())))
      return fail(watch->connection_->last_error());
    // The streams already there, after the subscription so none falls between.
    pa_operation_unref(pa_context_get_source_output_info_list(context, &PulseCaptureWatch::on_output, watch.get()));
    return std::unique_ptr<CaptureWatch>(std::move(watch));
  }

  ~PulseCaptureWatch() override {
    {
      Lock lock(*connection_);
      closed_ = true;
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
    }
    // Stops the library's thread before the members the callbacks use go.
    connection_.reset();
  }

  bool broken() const override { return broken_.load(std::memory_order_acquire); }

 private:
  PulseCaptureWatch(std::shared_ptr<Connection> connection, CaptureCallback on_change, LostCallback on_lost)
      : connection_(std::move(connection)), on_change_(std::move(on_change)), on_lost_(std::move(on_lost)) {}

  // A looked-up stream waiting for its source's answer.
  struct Pending {
    PulseCaptureWatch* watch;
    CaptureStream stream;
  };

  static void on_done(pa_context*, int, void* self) {
    pa_threaded_mainloop_signal(static_cast<PulseCaptureWatch*>(self)->connection_->loop(), 0);
  }

  static void on_event(pa_context* context, pa_subscription_event_type_t type, std::uint32_t id, void* self_pointer) {
    auto* self = static_cast<PulseCaptureWatch*>(self_pointer);
    if (self->closed_) return;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
      pa_operation_unref(pa_context_get_source_output_info(context, id, &PulseCaptureWatch::on_output, self));
    } else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE && self->reported_.erase(id) > 0) {
      self->on_change_(CaptureStream{id, "", false, false}, false);
    }
  }

  static void on_output(pa_context* context, const pa_source_output_info* info, int eol, void* self_pointer) {
    auto* self = static_cast<PulseCaptureWatch*>(self_pointer);
    if (eol != 0 || !info || self->closed_) return;
    // A stream without a client belongs to a module of the server (a
    // remapped or looped-back source), not to an application.
    if (info->client == PA_INVALID_INDEX) return;
    CaptureStream stream;
    stream.id = info->index;
    if (const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME)) stream.application = name;
    const char* pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
    stream.ours = stream.application == kClientName || (pid && std::string_view(pid) == std::to_string(::getpid()));
    Pending* pending = &self->pending_.emplace_back(Pending{self, std::move(stream)});
    pa_operation* op =
        pa_context_get_source_info_by_index(context, info->source, &PulseCaptureWatch::on_source, pending);
    if (op) {
      pa_operation_unref(op);
    } else {
      self->pending_.pop_back();
    }
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* pending_pointer) {
    auto* pending = static_cast<Pending*>(pending_pointer);
    if (eol == 0 && info) {
      pending->stream.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
      return;  // the end of the list follows, with eol set
    }
    PulseCaptureWatch* self = pending->watch;
    const CaptureStream stream = std::move(pending->stream);
    self->pending_.remove_if([pending](const Pending& entry) { return &entry == pending; });
    // A source that went meanwhile answers without info: the stream went with it.
    if (eol < 0 || self->closed_) return;
    if (self->reported_.insert(stream.id).second) self->on_change_(stream, true);
  }

  static void on_state(pa_context* context, void* self_pointer) {
    auto* self = static_cast<PulseCaptureWatch*>(self_pointer);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) || self->broken_.exchange(true)) return;
    if (self->closed_) return;
    // The streams are gone from this connection's view: their ends first, so
    // a listener forgets them before it hears of the loss.
    for (const std::uint32_t id : std::exchange(self->reported_, {}))
      self->on_change_(CaptureStream{id, "", false, false}, false);
    if (self->on_lost_) self->on_lost_();
  }

  std::shared_ptr<Connection> connection_;
  CaptureCallback on_change_;
  LostCallback on_lost_;
  std::set<std::uint32_t> reported_;  // touched only on the library's thread
  // Look-ups in flight, owned here: a watch destroyed before their answers
  // (which then never come) frees them with itself. Library's thread only.
  std::list<Pending> pending_;
  bool closed_ = false;  // under the loop's lock
  std::atomic<bool> broken_{false};
};

}  // namespace

Result<std::unique_ptr<CaptureWatch>> watch_pulse_captures(CaptureCallback on_change, LostCallback on_lost) {
  return PulseCaptureWatch::start(std::move(on_change), std::move(on_lost));
}

}  // namespace corvalen::platform
