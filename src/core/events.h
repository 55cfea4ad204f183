#pragma once
// Events from the core to the page: a name and a JSON payload. The store and
// the processing run emit through this interface; the webview shell delivers
// to every listener of the page.

#include <string>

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

}  // namespace corvalen
