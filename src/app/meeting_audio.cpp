/*
 * Builds the media route that serves a meeting's recordings as one mixed WAV. Opening checks
 * whether audio exists, then opens it through the store, and returns a body whose read callback
 * fetches byte ranges on demand. Each failure, at open or during a read, goes to the given log
 * with the meeting id and the error text.
 */
#include "app/meeting_audio.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <utility>

#include "store/recordings.h"

namespace corvalen::app {

platform::MediaRoute meeting_audio_route(std::function<void(std::string_view)> log) {
  // The log is put behind a shared pointer so the open lambda and every read lambda it creates can
  // each hold a copy, since they outlive this call.
  auto shared_log = std::make_shared<const std::function<void(std::string_view)>>(std::move(log));
  return {.name = "audio",
          .content_type = "audio/wav",
          .open = [shared_log](std::string_view id) -> Result<platform::MediaBody> {
            const auto& log = *shared_log;
            // This check comes first so that an absent meeting fails with kMediaNotFound. A
            // failure from open_audio keeps its own error without that code, which the player then
            // treats as a server failure.
            if (!store::has_audio(id)) {
              log(fmt::format("녹음 재생 실패: {}: {}", id, store::kNoRecordings));
              return fail(Error(std::string(store::kNoRecordings)).with_code(std::string(platform::kMediaNotFound)));
            }
            auto opened = store::open_audio(id);
            if (!opened) {
              log(fmt::format("녹음 재생 실패: {}: {}", id, opened.error().text()));
              return fail(std::move(opened).error());
            }
            // Shared ownership lets the read callback keep the mixed audio alive for as long as
            // the returned body exists, after open has returned.
            auto mixed = std::make_shared<const audio::MixedWav>(std::move(*opened));
            return platform::MediaBody{
                .size = mixed->size(),
                .read = [mixed, shared_log, id = std::string(id)](std::uint64_t offset,
                                                                  std::size_t length) -> Result<std::string> {
                  auto bytes = mixed->read(offset, length);
                  // A failed read is logged but passed back unchanged, so the media server still
                  // sees the error.
                  if (!bytes) (*shared_log)(fmt::format("녹음 재생 중단: {}: {}", id, bytes.error().text()));
                  return bytes;
                }};
          }};
}

}  // namespace corvalen::app
