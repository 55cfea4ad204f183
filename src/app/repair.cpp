#include "app/repair.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "audio/wav.h"
#include "core/fs.h"
#include "log/log.h"
#include "store/meta.h"

namespace corvalen::app {

std::optional<std::uint64_t> repaired_seconds(const std::filesystem::path& path) {
  const auto repaired = audio::repair_size_fields(path);
  if (!repaired || *repaired == audio::SizeRepair::NotOwn) return std::nullopt;
  std::error_code error;
  const auto length = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return audio::data_bytes_of_length(length) / 2 / audio::kSampleRate;
}

void repair_interrupted_meetings() {
  for (store::Meta meta : store::list_meta()) {
    const bool recording = meta.status == store::kStatusRecording;
    if (!recording && meta.status != store::kStatusProcessing) continue;
    if (recording && store::is_valid_id(meta.id)) {
      // A missing or foreign file is simply left as it is; processing reports it later.
      const auto folder = store::meeting_dir(meta.id);
      std::optional<std::uint64_t> seconds;
      for (const auto name : {store::kMicFileName, store::kSystemFileName})
        if (const auto found = repaired_seconds(folder / name)) seconds = std::max(seconds.value_or(0), *found);
      // The stop never came to store the length; the audio on disk tells it.
      if (seconds) meta.seconds = *seconds;
    }
    meta.status = store::kStatusError;
    store::set_stage(meta, store::StageCode::Interrupted);
    meta.error = "앱이 중간에 꺼졌습니다";
    meta.codes->error = store::ErrorCode::None;
    // The record stays kept in memory and is written again at its next read.
    if (auto written = store::write_meta_kept(meta); !written)
      log::log_line(fmt::format("복구 기록 실패: {}: {}", meta.id, written.error().text()));
  }
}

void make_meetings_private() {
  const std::filesystem::path base = store::base_dir();
  const auto narrow = [](const std::filesystem::path& folder) {
    if (auto narrowed = fs::make_private_dir(folder); !narrowed)
      log::log_line(fmt::format("폴더 권한 좁히기 실패: {}", narrowed.error().text()));
  };
  narrow(base);
  std::error_code error;
  for (std::filesystem::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
    std::error_code unknown;  // an entry whose type cannot be told is left alone
    if (it->is_directory(unknown) && !it->is_symlink(unknown)) narrow(it->path());
  }
  if (error && error != std::errc::no_such_file_or_directory)
    log::log_line(fmt::format("폴더 권한 좁히기 실패: {}", fs::file_error(error.value(), base).text()));
}

}  // namespace corvalen::app
