#include "store/repair.h"

#include <algorithm>
#include <system_error>

#include "audio/wav.h"
#include "core/fs.h"
#include "store/meeting_files.h"
#include "store/meta.h"

namespace corvalen::store {

std::optional<std::uint64_t> repaired_seconds(const std::filesystem::path& path) {
  const auto repaired = audio::repair_size_fields(path);
  if (!repaired || *repaired == audio::SizeRepair::NotOwn) return std::nullopt;
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return audio::data_bytes_of_length(length) / 2 / audio::kSampleRate;
}

std::vector<Error> repair_interrupted_meetings() {
  std::vector<Error> failures;
  for (Meta meta : list_meta()) {
    const bool recording = meta.status == kStatusRecording;
    if (!recording && meta.status != kStatusProcessing) continue;
    if (recording && is_valid_id(meta.id)) {
      // A missing or foreign file is simply left as it is; processing reports it later.
      const auto folder = meeting_dir(meta.id);
      std::optional<std::uint64_t> seconds;
      for (const auto source : {RecordingSource::Mic, RecordingSource::System})
        if (const auto found = repaired_seconds(recording_path(folder, source)))
          seconds = std::max(seconds.value_or(0), *found);
      // The stop never came to store the length; the audio on disk tells it.
      if (seconds) meta.seconds = *seconds;
    }
    meta.status = kStatusError;
    set_stage(meta, StageCode::Interrupted);
    meta.error = "앱이 중간에 꺼졌습니다";
    meta.codes->error = ErrorCode::None;
    // The record stays kept in memory and is written again at its next read.
    if (auto written = write_meta_kept(meta); !written) failures.push_back(std::move(written).error().context(meta.id));
  }
  return failures;
}

std::vector<Error> make_meetings_private() {
  std::vector<Error> failures;
  const std::filesystem::path base = base_dir();
  const auto narrow = [&](const std::filesystem::path& folder) {
    if (auto narrowed = fs::make_private_dir(folder); !narrowed) failures.push_back(std::move(narrowed).error());
  };
  narrow(base);
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    std::error_code unknown;  // an entry whose type cannot be told is left alone
    if (it->is_directory(unknown) && !it->is_symlink(unknown)) narrow(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory) failures.push_back(fs::file_error(error.value(), base));
  return failures;
}

}  // namespace corvalen::store
