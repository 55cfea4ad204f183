#pragma once
// Audio input: the default input and output devices, their stream
// configuration, and input streams that deliver interleaved samples to a
// callback. An input stream opened on an output device delivers what the
// system plays (loopback). The Linux backend is libpulse (audio_input_pulse.cpp,
// its device watch device_watch_pulse.cpp), which serves PulseAudio and
// PipeWire's PulseAudio server alike.
//
// Threads: every call except the callbacks may be made from any one thread at
// a time per object. Callbacks run on a thread of the audio library, one
// callback at a time per stream; they must not block.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"

namespace corvalen::platform {

// The sample formats a stream delivers in, each one the capture converts:
// signed 16 and 32 bit, unsigned 16 bit, float and double. The PulseAudio
// host always opens F32 (the server converts); the others serve hosts that
// deliver a device's own integers.
enum class SampleFormat : std::uint8_t { I16, I32, U16, F32, F64 };

// "I16", "I32", "U16", "F32", "F64".
std::string_view short_name(SampleFormat format);

// Bytes per sample as delivered to a data callback.
std::size_t sample_bytes(SampleFormat format);

struct StreamConfig {
  SampleFormat format = SampleFormat::F32;
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz

  bool operator==(const StreamConfig&) const = default;
};

// One delivered buffer: interleaved samples in the stream's format and native
// byte order. Valid only during the callback.
struct SampleSlice {
  SampleFormat format;
  std::span<const std::byte> bytes;

  std::size_t size() const { return bytes.size() / sample_bytes(format); }
  // Sample `index` as T, which must match `format`. Reads through memcpy, so
  // the buffer needs no particular alignment.
  template <typename T>
  T at(std::size_t index) const {
    T value;
    std::memcpy(&value, bytes.data() + index * sizeof(T), sizeof(T));
    return value;
  }
};

// Called once per delivered buffer, on the library's thread.
using DataCallback = std::function<void(const SampleSlice&)>;
// Called for stream errors after start (device removed, server gone), with the
// library's text, on the library's thread.
using ErrorCallback = std::function<void(const std::string&)>;

class InputStream {
 public:
  // Destroying stops the stream: the audio the source captured before it is
  // delivered first (a backend that buffers waits for it, boundedly), then no
  // callback runs after the destructor has returned, and both callbacks (with
  // what they own) are destroyed by then.
  virtual ~InputStream() = default;
  // Starts delivering. Fails with the library's text.
  virtual Result<void> start() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Names the device among the server's devices (the same device gives the
  // same id on every query), so a caller can tell whether the default moved.
  virtual std::string id() const = 0;
  // The configuration a stream of the device delivers in, the same whether
  // the device is a microphone or the loopback of a speaker. Fails with the
  // library's text.
  virtual Result<StreamConfig> config() = 0;
  // Opens an input stream in `config`, delivering about ten buffers a second
  // (recording needs no low latency; the meters need that many updates).
  // The callbacks are owned by the stream. Fails with the library's text.
  virtual Result<std::unique_ptr<InputStream>> open_input(const StreamConfig& config, DataCallback on_data,
                                                          ErrorCallback on_error) = 0;
};

// Called on the library's thread when the devices may have changed: the
// default input or output moved, a device came or went, or the watch lost the
// audio system (then no further call comes; see DeviceWatch::broken).
using ChangeCallback = std::function<void()>;

class DeviceWatch {
 public:
  // Destroying stops the notices: no callback runs after the destructor has
  // returned.
  virtual ~DeviceWatch() = default;
  // True once the connection to the audio system is lost; a new watch is
  // needed to hear about changes again.
  virtual bool broken() const = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default device; nullptr when there is none. Fails only when the audio
  // system itself cannot be asked (its own text, e.g. "Connection refused").
  virtual Result<std::unique_ptr<AudioDevice>> default_input_device() = 0;
  virtual Result<std::unique_ptr<AudioDevice>> default_output_device() = 0;
  // Starts telling `on_change` about device changes. Fails with the library's
  // text when the audio system cannot be reached.
  virtual Result<std::unique_ptr<DeviceWatch>> watch_devices(ChangeCallback on_change) = 0;
};

// The PulseAudio client. Cannot fail to create: it connects to the server
// (PULSE_SERVER or the user's default) afresh for each device query, and a
// device and its streams share that connection until the last of them is
// destroyed. The default input device is the server's default source unless
// that is only the monitor of an output (the server falls back to a monitor
// when no input exists), the default output device is the monitor source of
// the server's default sink; a device's id is its source's name. Every
// device's configuration is 32-bit float at the source's own rate and
// channel count, whatever its native format: the server converts, so any
// device the server can open records. Streams ask for fragments of about 20 ms.
std::shared_ptr<AudioHost> make_pulse_audio_host();

}  // namespace corvalen::platform
