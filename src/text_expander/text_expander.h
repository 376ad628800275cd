// The text expander: a listen-only key-down tap on a thread of its own keeps what the user types;
// "/" + a snippet's trigger + Space erases what was typed and pastes the snippet's body with its
// placeholders filled, or, when the body has custom fields, opens the fill-in form ("snippet-form")
// and pastes the filled text into the application that was in front once the form is submitted.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_tap.h"
#include "src/store/json.h"
#include "src/store/snippets.h"

namespace wendro {

class AppHandle;

namespace text_expander {

// The pending snippet form, as the form page reads it.
struct FormPayload {
  std::string snippet_id;  // the snippet's trigger (the page shows it after a slash), not its id
  std::string title;
  std::string body;  // raw, placeholders unfilled
  std::vector<std::string> fields;
  std::uint64_t delete_count = 0;  // keystrokes already used to erase the trigger
  bool operator==(const FormPayload&) const = default;
};

// {snippetId, title, body, fields, deleteCount}, in this order.
json::Json to_json(const FormPayload& form);

// Inner height of the form window in logical points: min(64 × fields + 220, 500), or 284 when no
// form is pending. The width is always kFormWidth.
inline constexpr double kFormWidth = 400;
double form_height(const std::optional<FormPayload>& form);

// The pacing of synthetic keys, which gives the target application time for each step. Tests and
// benchmarks shorten it.
struct Timing {
  std::chrono::milliseconds before_keys{30};         // before the first Backspace
  std::chrono::milliseconds between_keys{8};         // after each Backspace
  std::chrono::milliseconds before_paste{30};        // after the last Backspace
  std::chrono::milliseconds after_paste{100};        // before typed keys count again
  std::chrono::milliseconds after_delete{50};        // the same, when a form follows
  std::chrono::milliseconds before_form_paste{250};  // after re-activating the application
};
void set_timing(const Timing& timing);
Timing timing();

struct ExpanderState;

}  // namespace text_expander

// The expander of one application (AppState holds it): its state (typed buffer, snippet copy,
// pending form, the application to return to) behind one lock, which the tap only ever tries.
class TextExpander : public std::enable_shared_from_this<TextExpander> {
 public:
  TextExpander();
  ~TextExpander();

  // Loads the snippets and puts a fresh state in place (empty buffer, no pending form, no
  // application to return to), replacing any earlier one; starts the tap thread the first time.
  void start(const AppHandle& app);
  // Reads the snippets again into the expander's copy; nothing before start().
  void reload_snippets(const AppHandle& app);

  // ---- the snippet form, as its commands use it
  // A copy of the pending FormPayload as JSON, or none.
  std::optional<json::Json> form_data(const AppHandle& app);
  std::optional<text_expander::FormPayload> pending_form();
  // Takes the pending body out of the state.
  std::optional<std::string> take_pending_body(const AppHandle& app);
  // Clears the pending form, and with `body_too` the pending body.
  void clear_pending_form(const AppHandle& app, bool body_too);
  // The form's values, then the built-in placeholders from the application's clock and clipboard
  // (see fill_snippet).
  std::string fill_form(const AppHandle& app, std::string_view body,
                        const std::map<std::string, std::string>& values);
  // Brings the application that was in front when the form opened to the front again, once: the
  // remembered process id is forgotten.
  void activate_previous_app(const AppHandle& app);
  // On a thread of its own: re-activates the previous application, waits, and pastes `text`.
  void start_form_submit_paste(const AppHandle& app, std::string text);

  // ---- for tests
  // Waits until no expansion, form or paste thread runs; false after `timeout`.
  bool wait_idle(std::chrono::milliseconds timeout);
  // The typed buffer's text; none before start().
  std::optional<std::string> typed_text();
  // Snippets in the expander's copy; none before start().
  std::optional<std::size_t> cached_snippet_count();

  // The tap's callback.
  void on_tap_event(const platform::TapEvent& event);

 private:
  // Synthetic keys and pastes in flight: the tap ignores every key meanwhile. A count, so that
  // one job ending does not open the buffer while another still sends keys.
  struct Expanding {
    explicit Expanding(TextExpander& x) : x_(x) { x_.expanding_.fetch_add(1); }
    ~Expanding() { x_.expanding_.fetch_sub(1); }
    TextExpander& x_;
  };

  void on_space(std::unique_lock<std::mutex>& lock);
  // A thread of the expander, counted for wait_idle(); the count rises before the thread starts.
  void spawn_job(std::function<void()> body);
  void expand_inline(const AppHandle& app, std::size_t count, const std::string& body);
  void delete_trigger(const AppHandle& app, std::size_t count);
  void open_snippet_form(const AppHandle& app, const Snippet& snippet,
                         std::vector<std::string> fields, std::size_t count);

  std::mutex mutex_;  // guards state_ (the tap only ever tries it)
  std::unique_ptr<text_expander::ExpanderState> state_;
  std::atomic<int> expanding_{0};
  std::atomic<bool> tap_started_{false};  // the tap thread was started; never cleared

  std::mutex jobs_mutex_;  // guards jobs_
  std::condition_variable jobs_done_;
  int jobs_ = 0;
};

}  // namespace wendro
