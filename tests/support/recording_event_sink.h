#pragma once
// For tests: an event sink that keeps what was emitted.

#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"

namespace corvalen {

// Keeps every event in order.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    json::Value payload;
  };

  void emit(const std::string& name, const json::Value& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace corvalen
