/*
 * Creates and tears down the shared libpulse connection. start builds a threaded main loop and a
 * context and starts the loop thread. It then blocks under the loop lock until the context is
 * ready or has failed, woken by on_state at each state change. wait_for blocks the same way on an
 * operation, and the destructor detaches the callback and disconnects before stopping and freeing
 * the loop.
 */
#include "platform/pulse_connection.h"

namespace corvalen::platform::pulse {

Error pulse_error(int code) { return Error(pa_strerror(code)); }

Result<std::shared_ptr<Connection>> Connection::connect() {
  // Built with new because the constructor is private.
  auto connection = std::shared_ptr<Connection>(new Connection());
  TRY_VOID(connection->start());
  return connection;
}

Connection::~Connection() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (context_) {
    // The callback is cleared first so that a state change during disconnect cannot signal into a
    // connection being destroyed.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  pa_threaded_mainloop_unlock(loop_);
  // The lock is released before stop, which waits for the loop thread to end.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool Connection::wait_for(pa_operation* op) {
  if (!op) return false;
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

Result<void> Connection::start() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return fail(pulse_error(PA_ERR_INTERNAL));
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
  if (!context_) return fail(pulse_error(PA_ERR_INTERNAL));
  pa_context_set_state_callback(context_, &Connection::on_state, this);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_context_unref(context_);
    context_ = nullptr;
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
    return fail(pulse_error(PA_ERR_INTERNAL));
  }
  pa_threaded_mainloop_lock(loop_);
  Result<void> result;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    result = fail(last_error());
  } else {
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) break;
      // Failed and terminated states are not good, so the wait ends with the context's own error.
      if (!PA_CONTEXT_IS_GOOD(state)) {
        result = fail(last_error());
        break;
      }
      pa_threaded_mainloop_wait(loop_);
    }
  }
  pa_threaded_mainloop_unlock(loop_);
  return result;
}

void Connection::on_state(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop_, 0);
}

}  // namespace corvalen::platform::pulse
