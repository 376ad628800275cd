/*
 * Records both directions of the traffic between a page and the shell core. A call made through
 * invoke() gets a responder that stores its answer for the test to read or wait for, and events
 * sent to a page are appended to a list for each window label. Responder and shell each guard
 * their records with their own mutex, as answers may come from a worker thread.
 */
#include "platform/fake/fake_shell.h"

namespace wendro::platform {

void RecordingResponder::resolve(const Json& value) { resolve_json_text(value.dump()); }

void RecordingResponder::resolve_json_text(std::string json_text) {
  answer(true, std::move(json_text));
}

void RecordingResponder::reject(std::string message) { answer(false, std::move(message)); }

// Both outcomes end here, with text_ holding either the result or the rejection and ok_ telling
// which. A second answer is dropped, so a result once read does not change.
void RecordingResponder::answer(bool ok, std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (answered_) return;
    answered_ = true;
    ok_ = ok;
    text_ = std::move(text);
  }
  done_.notify_all();
}

bool RecordingResponder::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

bool RecordingResponder::wait(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return done_.wait_for(lock, timeout, [&] { return answered_; });
}

// False also before an answer, so it means a rejection only once answered() is true.
bool RecordingResponder::ok() const {
  std::lock_guard lock(mutex_);
  return answered_ && ok_;
}

std::string RecordingResponder::result_text() const {
  std::lock_guard lock(mutex_);
  return answered_ && ok_ ? text_ : std::string();
}

Json RecordingResponder::result() const {
  std::string t = result_text();
  // No answer or a rejection gives a discarded value, since parsing empty text would throw. A call
  // resolved with null differs: its text is "null" and parses to a JSON null.
  return t.empty() ? Json(Json::value_t::discarded) : Json::parse(t);
}

std::string RecordingResponder::error() const {
  std::lock_guard lock(mutex_);
  return answered_ && !ok_ ? text_ : std::string();
}

// The shell makes its own monitors only when none are passed; passed ones stay the caller's and
// must outlive it.
FakeShell::FakeShell(ShellConfig config, FakeMonitors* monitors)
    : detail::OwnedMonitors{monitors ? nullptr : std::make_unique<FakeMonitors>()},
      ShellCore(std::move(config), monitors ? *monitors : *owned),
      monitors_(monitors ? monitors : owned.get()) {
  keep_emitted_events(true);  // the tests read them
}

std::shared_ptr<RecordingResponder> FakeShell::invoke(std::string window, std::string command,
                                                      Json args, bool bytes_payload) {
  auto r = std::make_shared<RecordingResponder>();
  call(std::move(window), std::move(command), std::move(args), bytes_payload, r);
  return r;
}

// A command that answers from a worker thread may still be open when this returns; use wait() on
// the responder then.
std::shared_ptr<RecordingResponder> FakeShell::call_now(std::string window, std::string command,
                                                        Json args) {
  auto r = invoke(std::move(window), std::move(command), std::move(args));
  run_pending();
  return r;
}

std::vector<FakeShell::Delivery> FakeShell::deliveries(std::string_view label) const {
  std::lock_guard lock(mutex_);
  auto it = deliveries_.find(label);
  // A label that received nothing gives an empty list, the same as an unknown one.
  return it == deliveries_.end() ? std::vector<Delivery>{} : it->second;
}

void FakeShell::deliver(std::string_view label, std::string_view event,
                        const std::string& payload_json) {
  std::lock_guard lock(mutex_);
  deliveries_[std::string(label)].push_back({std::string(event), payload_json});
}

}  // namespace wendro::platform
