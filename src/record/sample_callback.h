#pragma once
// The audio data callback of one source. Per delivered buffer it allocates one
// block, converts every sample to a 32-bit float in it (16-bit signed
// x·2^-15, 32-bit signed x·2^-31, 16-bit unsigned (x−32768)·2^-15, 32-bit
// float as is, 64-bit float narrowed), raises the source's peak cell to the
// block's largest absolute value (NaN ignored; a load, a compare and a store)
// and queues the block for the writer. It takes no lock and never waits; a
// block for a writer that has gone is dropped.

#include <memory>
#include <optional>

#include "platform/audio.h"
#include "record/capture.h"
#include "record/sample_queue.h"

namespace corvalen::record {

// Nothing for sample formats without a conversion (the caller reports them).
std::optional<platform::DataCallback> make_data_callback(platform::SampleFormat format, SampleSender sender,
                                                         std::shared_ptr<CaptureStats> stats, AudioSource source);

}  // namespace corvalen::record
