#pragma once
// For tests: an in-process audio library. Each of the two default devices can
// be absent, fail at any step, or hold up the device query, and the test can
// replace a default device and tell the device watches; running streams
// deliver whatever the test hands them, on the test's thread, as the library's
// callback thread would.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_input.h"

namespace corvalen::record::testing {

enum class Role { Input = 0, Output = 1 };

struct FakeDevice {
  std::string name;  // the device's id; the role's name when empty
  bool present = true;
  std::optional<std::string> device_error;  // the device query fails
  std::optional<std::string> config_error;
  platform::StreamConfig config{platform::SampleFormat::F32, 1, 16000};
  std::optional<std::string> open_error;
  std::optional<std::string> start_error;
};

class FakeAudioHost final : public platform::AudioHost, public std::enable_shared_from_this<FakeAudioHost> {
 public:
  FakeAudioHost(FakeDevice input, FakeDevice output) : devices_{std::move(input), std::move(output)} {}

  // Runs at the start of every device query, on the asking thread (to hang or crash there).
  std::function<void(Role)> on_device_query;

  Result<std::unique_ptr<platform::AudioDevice>> default_input_device() override { return device(Role::Input); }
  Result<std::unique_ptr<platform::AudioDevice>> default_output_device() override { return device(Role::Output); }

  Result<std::unique_ptr<platform::DeviceWatch>> watch_devices(platform::ChangeCallback on_change) override {
    std::lock_guard lock(mutex_);
    const int number = ++serial_;
    watchers_[number] = std::move(on_change);
    return std::unique_ptr<platform::DeviceWatch>(std::make_unique<Watch>(shared_from_this(), number));
  }

  // Makes `device` the default of `role` and tells every watch.
  void replace_device(Role role, FakeDevice device) {
    std::vector<platform::ChangeCallback> watchers;
    {
      std::lock_guard lock(mutex_);
      devices_[static_cast<int>(role)] = std::move(device);
      for (const auto& [number, callback] : watchers_) watchers.push_back(callback);
    }
    for (const auto& callback : watchers) callback();
  }

  // The id of the device the running stream of `role` was opened on; empty when none runs.
  std::string running_device(Role role) const {
    std::lock_guard lock(mutex_);
    const auto* stream = const_cast<FakeAudioHost*>(this)->running(role);
    return stream ? stream->device : std::string();
  }

  // Hands samples of the stream's format to the running stream of `role`;
  // false when none runs.
  template <typename T>
  bool deliver(Role role, const std::vector<T>& samples) {
    std::lock_guard lock(mutex_);
    auto* stream = running(role);
    if (!stream) return false;
    const auto* bytes = reinterpret_cast<const std::byte*>(samples.data());
    stream->on_data(platform::SampleSlice{stream->format, {bytes, samples.size() * sizeof(T)}});
    return true;
  }

  bool report_error(Role role, const std::string& text) {
    std::lock_guard lock(mutex_);
    auto* stream = running(role);
    if (!stream) return false;
    stream->on_error(text);
    return true;
  }

  int streams_destroyed(Role role) const {
    std::lock_guard lock(mutex_);
    return destroyed_[static_cast<int>(role)];
  }

 private:
  struct StreamState {
    Role role;
    std::string device;
    platform::SampleFormat format;
    platform::DataCallback on_data;
    platform::ErrorCallback on_error;
    bool started = false;
  };

  class Watch final : public platform::DeviceWatch {
   public:
    Watch(std::shared_ptr<FakeAudioHost> host, int number) : host_(std::move(host)), number_(number) {}
    ~Watch() override {
      platform::ChangeCallback callback;
      std::lock_guard lock(host_->mutex_);
      callback = std::move(host_->watchers_[number_]);
      host_->watchers_.erase(number_);
    }
    bool broken() const override { return false; }

   private:
    std::shared_ptr<FakeAudioHost> host_;
    int number_;
  };

  class Stream final : public platform::InputStream {
   public:
    Stream(std::shared_ptr<FakeAudioHost> host, Role role, int number, std::optional<std::string> start_error)
        : host_(std::move(host)), role_(role), number_(number), start_error_(std::move(start_error)) {}
    ~Stream() override {
      platform::DataCallback data;
      platform::ErrorCallback error;
      {
        std::lock_guard lock(host_->mutex_);
        if (auto found = host_->streams_.find(number_); found != host_->streams_.end()) {
          data = std::move(found->second.on_data);
          error = std::move(found->second.on_error);
          host_->streams_.erase(found);
        }
        ++host_->destroyed_[static_cast<int>(role_)];
      }
      // The callbacks (and the queue end they own) go here, after the lock.
    }
    Result<void> start() override {
      if (start_error_) return fail(*start_error_);
      std::lock_guard lock(host_->mutex_);
      host_->streams_.at(number_).started = true;
      return {};
    }

   private:
    std::shared_ptr<FakeAudioHost> host_;
    Role role_;
    int number_;
    std::optional<std::string> start_error_;
  };

  class Device final : public platform::AudioDevice {
   public:
    Device(std::shared_ptr<FakeAudioHost> host, Role role, FakeDevice spec)
        : host_(std::move(host)), role_(role), spec_(std::move(spec)) {}
    std::string id() const override {
      if (!spec_.name.empty()) return spec_.name;
      return role_ == Role::Input ? "input" : "output";
    }
    Result<platform::StreamConfig> config() override {
      if (spec_.config_error) return fail(*spec_.config_error);
      return spec_.config;
    }
    Result<std::unique_ptr<platform::InputStream>> open_input(const platform::StreamConfig& config,
                                                              platform::DataCallback on_data,
                                                              platform::ErrorCallback on_error) override {
      if (spec_.open_error) return fail(*spec_.open_error);
      int number = 0;
      {
        std::lock_guard lock(host_->mutex_);
        number = ++host_->serial_;
        host_->streams_.emplace(
            number, StreamState{role_, id(), config.format, std::move(on_data), std::move(on_error), false});
      }
      return std::unique_ptr<platform::InputStream>(std::make_unique<Stream>(host_, role_, number, spec_.start_error));
    }

   private:
    std::shared_ptr<FakeAudioHost> host_;
    Role role_;
    FakeDevice spec_;
  };

  Result<std::unique_ptr<platform::AudioDevice>> device(Role role) {
    if (on_device_query) on_device_query(role);
    FakeDevice spec;
    {
      std::lock_guard lock(mutex_);
      spec = devices_[static_cast<int>(role)];
    }
    if (spec.device_error) return fail(*spec.device_error);
    if (!spec.present) return std::unique_ptr<platform::AudioDevice>();
    return std::unique_ptr<platform::AudioDevice>(std::make_unique<Device>(shared_from_this(), role, spec));
  }

  // The newest started stream of `role`.
  StreamState* running(Role role) {
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it)
      if (it->second.role == role && it->second.started) return &it->second;
    return nullptr;
  }

  FakeDevice devices_[2];
  mutable std::mutex mutex_;
  int serial_ = 0;
  std::map<int, StreamState> streams_;
  std::map<int, platform::ChangeCallback> watchers_;
  int destroyed_[2] = {0, 0};
};

}  // namespace corvalen::record::testing
