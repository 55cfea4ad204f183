#pragma once
// Events from the core to the page: a name and a JSON payload. The store and
// the processing run emit through this interface; the webview shell delivers
// to every listener of the page, tests record what was emitted.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace corvalen {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // May be called from any thread. Delivery failures are the sink's own business:
  // emitters never hear of them.
  virtual void emit(const std::string& name, const json::Value& payload) = 0;
};

// Drops every event (for callers that have no page, such as the self-test).
class NullEventSink final : public EventSink {
 public:
  void emit(const std::string&, const json::Value&) override {}
};

// Keeps every event in order; for tests.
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
