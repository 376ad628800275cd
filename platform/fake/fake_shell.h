// The in-process shell for unit tests: the shared shell core with a page that is a recording, and
// calls made directly instead of over a socket. Drive the main loop with run_pending().
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fakes.h"
#include "platform/shell_core.h"

namespace wendro::platform {

// Keeps the answer of one call.
class RecordingResponder : public Responder {
 public:
  void resolve(const Json& value) override;
  void resolve_json_text(std::string json_text) override;
  void reject(std::string message) override;
  bool answered() const override;

  // Waits for the answer (asynchronous commands answer from a worker thread).
  bool wait(std::chrono::milliseconds timeout) const;
  bool ok() const;
  std::string result_text() const;  // JSON text of the result ("" before an answer)
  Json result() const;
  std::string error() const;  // the rejection text

 private:
  void answer(bool ok, std::string text);  // the first answer only
  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable done_;
  bool answered_ = false;
  bool ok_ = false;
  std::string text_;
};

namespace detail {
struct OwnedMonitors {
  std::unique_ptr<FakeMonitors> owned;
};
}  // namespace detail

// Built before the shell core, which keeps a reference to the monitors.
class FakeShell : private detail::OwnedMonitors, public ShellCore {
 public:
  struct Delivery {
    std::string event;
    std::string payload_json;
  };

  explicit FakeShell(ShellConfig config = {}, FakeMonitors* monitors = nullptr);

  // Queues a call of the page of `window` and returns where its answer lands; run_pending()
  // carries it out.
  std::shared_ptr<RecordingResponder> invoke(std::string window, std::string command,
                                             Json args = Json::object(),
                                             bool bytes_payload = false);
  // invoke(), then run the main loop's queue.
  std::shared_ptr<RecordingResponder> call_now(std::string window, std::string command,
                                               Json args = Json::object());
  std::size_t run_pending() { return loop().run_pending(); }

  // What reached each window's page.
  std::vector<Delivery> deliveries(std::string_view label) const;

  FakeMonitors& fake_monitors() { return *monitors_; }

 protected:
  void deliver(std::string_view label, std::string_view event,
               const std::string& payload_json) override;

 private:
  FakeMonitors* monitors_;
  mutable std::mutex mutex_;  // guards deliveries_
  std::map<std::string, std::vector<Delivery>, std::less<>> deliveries_;
};

}  // namespace wendro::platform
