#pragma once
// The audio data callback of one source. Per delivered buffer it allocates one
// block, converts every sample to a 32-bit float in it (16-bit signed
// x·2^-15, 32-bit signed x·2^-31, 16-bit unsigned (x−32768)·2^-15, 32-bit
// float as is, 64-bit float narrowed), raises the source's peak cell to the
// block's largest absolute value (NaN ignored; a load, a compare and a store)
// and queues the block for the writer. It takes no lock and never waits; a
// block for a writer that has gone is dropped.
//
// Time line: every block notes its arrival (monotonic clock) in the source's
// last_delivery_ns, and a block with any sample other than exact zero (NaN
// aside) also in last_sound_ns. Each block is then placed on the source's
// track (CaptureStats::tracks, see track_clock.h) at the meeting's clock:
// silence before it where the source missed time, frames left out of a quiet
// one where the device runs fast. While the recording sleeps
// (CaptureStats::asleep) blocks are dropped. The callback marks itself
// running in in_callback while it runs.

#include <cstdint>
#include <memory>

#include "platform/audio_input.h"
#include "record/capture.h"
#include "record/sample_queue.h"

namespace corvalen::record {

// The stream's layout, as the device delivers it.
struct StreamStart {
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;  // frames per second
};

// Streams that follow one another share `sender`; only one of them runs at a time.
platform::DataCallback make_data_callback(platform::SampleFormat format, std::shared_ptr<SampleSender> sender,
                                          std::shared_ptr<CaptureStats> stats, AudioSource source,
                                          StreamStart start = {});
// The source's only stream.
platform::DataCallback make_data_callback(platform::SampleFormat format, SampleSender sender,
                                          std::shared_ptr<CaptureStats> stats, AudioSource source);

}  // namespace corvalen::record
