// Where the core's events go. The shell connects a sink that broadcasts to the pages; tests use
// RecordingEventSink to observe what was emitted.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace wendro {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the payload already written as JSON text ("null" for an event without one),
  // so numbers and key order reach the pages exactly as the writer produced them.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

class RecordingEventSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload_json;
  };
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;  // guards events_
  std::vector<Event> events_;
};

}  // namespace wendro
