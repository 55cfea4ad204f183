#include <pulse/pulseaudio.h>

#include <optional>
#include <utility>

#include "platform/audio_input.h"
#include "platform/device_watch_pulse.h"
#include "platform/pulse_connection.h"

namespace corvalen::platform {

namespace {

using pulse::Connection;
using pulse::Lock;
using pulse::pulse_error;

// The format in which a stream asks the server to deliver (native byte order,
// which the data callback reads).
std::optional<pa_sample_format_t> to_pulse(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::U16:
    case SampleFormat::F64: break;  // no such format in PulseAudio
  }
  return std::nullopt;
}

// Record fragments of 100 ms: a monitor's configured latency is 2 s, and with
// the server's default buffering data would arrive in lumps that long (meters
// jump). A recording needs no low latency, and every fragment wakes the
// client, the capture callback and the writer, so fragments are as long as
// the meters allow (ten updates a second). What the source still holds at
// stop is drained before the stream goes (PulseStream::drain).
constexpr pa_usec_t kFragmentUsec = 100'000;
// Fragments of audio a drain waits for: what the source may still hold.
constexpr std::size_t kDrainFragments = 1;
// How long a drain waits at most for the rest of a source that stopped
// delivering (suspended, or its device gone).
constexpr pa_usec_t kDrainLimitUsec = 1'000'000;

// What a device query learns about a source.
struct SourceInfo {
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
  bool is_monitor = false;
};

class PulseStream final : public InputStream {
 public:
  PulseStream(std::shared_ptr<Connection> connection, DataCallback on_data, ErrorCallback on_error)
      : connection_(std::move(connection)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

  ~PulseStream() override {
    if (stream_) {
      // Holding the loop's lock, no callback of ours is running; once they are
      // unset and the stream is gone, none can start.
      Lock lock(*connection_);
      drain();
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
  }

  Result<void> open(const SourceInfo& source, const StreamConfig& config) {
    const auto format = to_pulse(config.format);
    if (!format) return fail(pulse_error(PA_ERR_NOTSUPPORTED));
    format_ = config.format;
    pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) return fail(pulse_error(PA_ERR_INVALID));
    pa_channel_map map = source.map;
    if (map.channels != spec.channels) pa_channel_map_init_extend(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);

    Lock lock(*connection_);
    pa_context* context = connection_->context();
    stream_ = pa_stream_new(context, "Corvalen", &spec, &map);
    if (!stream_) return fail(connection_->last_error());
    pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // A stream stays on the device it was opened on: when that device goes,
    // the stream fails (reported through the error callback) instead of
    // recording some other device under this source's name.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    fragment_bytes_ = attr.fragsize;
    if (pa_stream_connect_record(stream_, source.name.c_str(), &attr, flags) < 0)
      return fail(connection_->last_error());
    for (;;) {
      const pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) return fail(connection_->last_error());
      pa_threaded_mainloop_wait(connection_->loop());
    }
    ready_ = true;
    return {};
  }

  Result<void> start() override {
    Lock lock(*connection_);
    if (!connection_->wait_for(pa_stream_cork(stream_, 0, &PulseStream::on_success, this)))
      return fail(connection_->last_error());
    if (!cork_succeeded_) return fail(connection_->last_error());
    started_ = true;
    return {};
  }

 private:
  // Audio captured before the stop may still sit in the source and the
  // server. Waits, with the loop locked, until kDrainFragments more have
  // arrived (so everything up to the stop has), or the stream failed, or the
  // limit passed.
  void drain() {
    if (!started_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
    draining_ = true;
    drained_bytes_ = 0;
    drain_expired_ = false;
    pa_time_event* limit =
        pa_context_rttime_new(connection_->context(), pa_rtclock_now() + kDrainLimitUsec, &on_drain_limit, this);
    while (drained_bytes_ < kDrainFragments * fragment_bytes_ && !drain_expired_ &&
           pa_stream_get_state(stream_) == PA_STREAM_READY)
      pa_threaded_mainloop_wait(connection_->loop());
    if (limit) pa_threaded_mainloop_get_api(connection_->loop())->time_free(limit);
    draining_ = false;
  }

  static void on_drain_limit(pa_mainloop_api*, pa_time_event*, const timeval*, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    self->drain_expired_ = true;
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_state(pa_stream* stream, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    // Failures while opening are answered by open(); later ones are the
    // stream errors the caller wants to hear about.
    if (self->ready_ && pa_stream_get_state(stream) == PA_STREAM_FAILED && self->on_error_)
      self->on_error_(pulse_error(pa_context_errno(pa_stream_get_context(stream))).text());
  }

  static void on_success(pa_stream*, int success, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    self->cork_succeeded_ = success != 0;
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  static void on_read(pa_stream* stream, std::size_t, void* self_pointer) {
    auto* self = static_cast<PulseStream*>(self_pointer);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data lost by the server) comes without data; it is skipped.
      if (data) self->on_data_(SampleSlice{self->format_, {static_cast<const std::byte*>(data), bytes}});
      pa_stream_drop(stream);
      if (self->draining_) {
        self->drained_bytes_ += bytes;
        pa_threaded_mainloop_signal(self->connection_->loop(), 0);
      }
    }
  }

  std::shared_ptr<Connection> connection_;
  DataCallback on_data_;
  ErrorCallback on_error_;
  pa_stream* stream_ = nullptr;
  SampleFormat format_ = SampleFormat::F32;
  bool ready_ = false;
  bool cork_succeeded_ = false;
  bool started_ = false;
  // The drain at destruction; touched only with the loop locked or on its thread.
  std::size_t fragment_bytes_ = 0;
  bool draining_ = false;
  std::size_t drained_bytes_ = 0;
  bool drain_expired_ = false;
};

class PulseDevice final : public AudioDevice {
 public:
  PulseDevice(std::shared_ptr<Connection> connection, SourceInfo source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  std::string id() const override { return source_.name; }

  // Always float: the server converts from whatever the device holds (24-bit,
  // A-law, …), so the capture needs only one conversion of its own.
  Result<StreamConfig> config() override {
    if (!pa_sample_spec_valid(&source_.spec)) return fail(pulse_error(PA_ERR_NOTSUPPORTED));
    return StreamConfig{SampleFormat::F32, source_.spec.channels, source_.spec.rate};
  }

  Result<std::unique_ptr<InputStream>> open_input(const StreamConfig& config, DataCallback on_data,
                                                  ErrorCallback on_error) override {
    auto stream = std::make_unique<PulseStream>(connection_, std::move(on_data), std::move(on_error));
    TRY_VOID(stream->open(source_, config));
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  std::shared_ptr<Connection> connection_;
  SourceInfo source_;
};

// Answers of the introspection calls, filled on the loop's thread.
struct Query {
  Connection* connection = nullptr;
  std::string default_source;
  std::string default_sink;
  std::optional<SourceInfo> source;
  std::string monitor_name;
  bool found = false;
};

void on_server_info(pa_context*, const pa_server_info* info, void* query_pointer) {
  auto* query = static_cast<Query*>(query_pointer);
  if (info) {
    query->default_source = info->default_source_name ? info->default_source_name : "";
    query->default_sink = info->default_sink_name ? info->default_sink_name : "";
  }
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* query_pointer) {
  auto* query = static_cast<Query*>(query_pointer);
  if (eol == 0 && info) {
    query->source =
        SourceInfo{info->name, info->sample_spec, info->channel_map, info->monitor_of_sink != PA_INVALID_INDEX};
  }
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* query_pointer) {
  auto* query = static_cast<Query*>(query_pointer);
  if (eol == 0 && info && info->monitor_source_name) query->monitor_name = info->monitor_source_name;
  pa_threaded_mainloop_signal(query->connection->loop(), 0);
}

enum class Role { Input, Output };

class PulseHost final : public AudioHost {
 public:
  Result<std::unique_ptr<AudioDevice>> default_input_device() override { return device(Role::Input); }
  Result<std::unique_ptr<AudioDevice>> default_output_device() override { return device(Role::Output); }
  Result<std::unique_ptr<DeviceWatch>> watch_devices(ChangeCallback on_change) override {
    return pulse::watch_devices(std::move(on_change));
  }

 private:
  static Result<std::unique_ptr<AudioDevice>> device(Role role) {
    auto connection = TRY(Connection::connect());
    Query query;
    query.connection = connection.get();
    {
      Lock lock(*connection);
      pa_context* context = connection->context();
      if (!connection->wait_for(pa_context_get_server_info(context, &on_server_info, &query)))
        return fail(connection->last_error());
      std::string source_name = query.default_source;
      if (role == Role::Output) {
        if (query.default_sink.empty()) return std::unique_ptr<AudioDevice>();
        // A missing sink is answered with eol < 0 (no entity): no device.
        connection->wait_for(
            pa_context_get_sink_info_by_name(context, query.default_sink.c_str(), &on_sink_info, &query));
        source_name = query.monitor_name;
      }
      if (source_name.empty()) return std::unique_ptr<AudioDevice>();
      connection->wait_for(pa_context_get_source_info_by_name(context, source_name.c_str(), &on_source_info, &query));
      if (pa_context_get_state(context) != PA_CONTEXT_READY) return fail(connection->last_error());
      if (!query.source) return std::unique_ptr<AudioDevice>();
      if (role == Role::Input && query.source->is_monitor) return std::unique_ptr<AudioDevice>();
    }
    return std::unique_ptr<AudioDevice>(std::make_unique<PulseDevice>(std::move(connection), std::move(*query.source)));
  }
};

}  // namespace

std::shared_ptr<AudioHost> make_pulse_audio_host() { return std::make_shared<PulseHost>(); }

}  // namespace corvalen::platform
