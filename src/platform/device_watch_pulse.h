#pragma once
// The PulseAudio host's device watch (AudioHost::watch_devices), on a
// connection of its own. Internal to src/platform.

#include <memory>

#include "core/error.h"
#include "platform/audio_input.h"

namespace corvalen::platform::pulse {

Result<std::unique_ptr<DeviceWatch>> watch_devices(ChangeCallback on_change);

}  // namespace corvalen::platform::pulse
