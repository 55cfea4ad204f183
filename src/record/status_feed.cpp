/*
 * Turns status readings into "status" events for the page. meter_fill maps a peak to a percent
 * fill, and shown_alike compares two statuses only by what the bar shows, so meters count as equal
 * when their fills match. StatusFeed runs one thread, started and stopped under control_, which
 * reads, emits on change, then sleeps.
 */
#include "record/status_feed.h"

#include <algorithm>
#include <cmath>

#include "core/bridge.h"

namespace corvalen::record {

int meter_fill(float peak) {
  // Negative peaks count as 0; for example 0.25 gives sqrt 0.5 × 140 = 70.
  return std::min(100, static_cast<int>(std::lround(std::sqrt(std::max(static_cast<double>(peak), 0.0)) * 140)));
}

bool shown_alike(const RecordingStatus& a, const RecordingStatus& b) {
  return a.recording == b.recording && a.seconds == b.seconds && meter_fill(a.mic) == meter_fill(b.mic) &&
         meter_fill(a.sys) == meter_fill(b.sys) && a.mic_ok == b.mic_ok && a.sys_ok == b.sys_ok &&
         a.mic_silent == b.mic_silent && a.write_error == b.write_error;
}

StatusFeed::StatusFeed(Read read, EventSink& events, std::chrono::milliseconds interval)
    : read_(std::move(read)), events_(events), interval_(interval) {}

StatusFeed::~StatusFeed() { stop(); }

void StatusFeed::start() {
  std::lock_guard lock(control_);
  if (thread_.joinable()) return;
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

void StatusFeed::stop() {
  std::lock_guard lock(control_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  thread_ = {};
}

void StatusFeed::run(std::stop_token stop) {
  bool first = true;
  RecordingStatus shown;
  while (!stop.stop_requested()) {
    const RecordingStatus now = read_();
    // `first` is local to each run, so every restart emits its first recording reading;
    // non-recording readings are skipped and leave `shown` as it was.
    if (now.recording && (first || !shown_alike(now, shown))) {
      events_.emit(bridge::kEventStatus, to_json(now));
      shown = now;
      first = false;
    }
    std::unique_lock lock(wait_mutex_);
    // The predicate is always false, so the wait ends only at the interval's end or when stop is
    // requested.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
  }
}

}  // namespace corvalen::record
