#pragma once
// Sends the recording bar's figures to the page while a recording runs, so the
// page never has to ask: the event "status", whose payload is the status
// command's answer. The feed's own thread reads the status every interval
// (a tenth of a second: the meters move ten times a second) and emits only when
// the bar would show something else (a new second on the clock, another meter
// fill, a changed flag). A quiet recording thus costs one event a second, a
// loud one ten, and each is one message to the page instead of a question and
// an answer.
//
// start and stop come from the recording commands (main thread); the events
// go out from the feed's thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/events.h"
#include "record/recording.h"

namespace corvalen::record {

// How full a meter is drawn, in percent, for a peak between 0 and 1: the
// square root makes quiet speech visible, and a peak above 0.5051 fills it.
// The page draws its meters with the same formula (ui/format.js), so a
// reading that changes no fill is not sent.
int meter_fill(float peak);

// Whether the recording bar shows `a` and `b` alike.
bool shown_alike(const RecordingStatus& a, const RecordingStatus& b);

class StatusFeed {
 public:
  using Read = std::function<RecordingStatus()>;

  // `read` gives the status now (record::status of the app's slot); it is
  // called on the feed's thread only.
  StatusFeed(Read read, EventSink& events, std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ~StatusFeed();
  StatusFeed(const StatusFeed&) = delete;
  StatusFeed& operator=(const StatusFeed&) = delete;

  // Starts the thread, whose first reading is always emitted; does nothing
  // when it runs already.
  void start();
  // Ends the thread and waits for it: no event of this feed follows the
  // return, so an event sent after it (the stop's "recording") is the page's
  // last word on the bar.
  void stop();

 private:
  void run(std::stop_token stop);

  Read read_;
  EventSink& events_;
  const std::chrono::milliseconds interval_;
  std::mutex control_;  // start and stop
  std::mutex wait_mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

}  // namespace corvalen::record
