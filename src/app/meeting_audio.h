#pragma once
// The media server's route for the page's player: {media server}/audio/{id},
// both recordings of meeting `id` mixed into one WAV stream
// (store::open_audio), read in ranges as the player asks for them.

#include <functional>
#include <string_view>

#include "platform/media_server.h"

namespace corvalen::app {

// A meeting that is not there or has no recordings left answers 404 (the
// player then shows nothing to play); one whose recordings cannot be read
// answers 500. Each failure, and a read that fails while the audio is sent,
// is told to `log` with its reason.
platform::MediaRoute meeting_audio_route(std::function<void(std::string_view)> log);

}  // namespace corvalen::app
