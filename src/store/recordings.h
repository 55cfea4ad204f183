#pragma once
// A meeting's recordings as the page hears them: mic.wav and system.wav mixed
// into one WAV stream, read in byte ranges from the files themselves.

#include <string_view>

#include "audio/mixed_wav.h"
#include "core/error.h"

namespace corvalen::store {

// The answer to reprocessing a meeting whose recordings are gone: a run
// would find nothing to transcribe and overwrite the transcript with nothing.
inline constexpr std::string_view kNoRecordings = "녹음 파일이 없음";

// Whether mic.wav or system.wav is still in the meeting's folder. False for an
// id that is not a plain folder name.
bool has_audio(std::string_view id);

// Both recordings of meeting `id` mixed (audio::MixedWav); a missing one is
// silence. Fails with kNoSuchMeeting for an id that is not a plain folder name,
// and with the reason when neither file can be read.
Result<audio::MixedWav> open_audio(std::string_view id);

}  // namespace corvalen::store
