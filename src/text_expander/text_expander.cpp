#include "src/text_expander/text_expander.h"

#include <optional>
#include <thread>

#include "src/app/app_state.h"
#include "base/log.h"
#include "base/thread.h"
#include "src/dictation/paste.h"
#include "src/text_expander/placeholders.h"
#include "src/text_expander/trigger_match.h"
#include "src/text_expander/typed_buffer.h"

namespace wendro {

namespace text_expander {

// Everything a start() replaces at once.
struct ExpanderState {
  WeakAppHandle app;  // the application that started the expander; weak, the tap outlives it
  TypedBuffer buffer;
  std::vector<Snippet> snippet_cache;  // snippets.json in file order
  std::optional<std::string> pending_body;
  std::optional<FormPayload> pending_form;
  int previous_pid = -1;  // application to re-activate after the form; -1 none
};

namespace {

constexpr std::string_view kTarget = "wendro_lib::text_expander";
constexpr std::string_view kTapTarget = "wendro_lib::text_expander::macos";
constexpr const char* kFormLabel = "snippet-form";

std::mutex g_timing_mutex;  // guards g_timing
Timing g_timing;

PlaceholderSources sources(const AppHandle& app) {
  return {app.platform().clock(), app.platform().clipboard()};
}

bool resets_buffer(std::uint16_t code) {
  using namespace platform::key_code;
  switch (code) {
    case kReturn: case kTab: case kEscape: case kHome: case kPageUp: case kEnd: case kPageDown:
    case kLeftArrow: case kRightArrow: case kDownArrow: case kUpArrow:
      return true;
    default:
      return false;
  }
}

void send_backspaces(const AppHandle& app, std::size_t count, const Timing& t) {
  auto& keys = app.platform().keys();
  for (std::size_t i = 0; i < count; ++i) {
    (void)keys.click("Backspace");
    std::this_thread::sleep_for(t.between_keys);
  }
}

// Lives as long as the process (or the platform's tap): it holds the expander weakly. The
// application (and with it the platform and its tap) is held only until the listener is in place:
// from then on the tap's own shutdown waits for this loop, but a platform that ended before the
// loop started would leave this thread calling into a freed tap.
void tap_thread(std::weak_ptr<TextExpander> weak, WeakAppHandle weak_app) {
  std::optional<AppHandle> app = weak_app.lock();
  if (!app) return;
  platform::KeyboardTap& tap = app->platform().keyboard_tap();
  log::info(kTapTarget, "Text expander: starting CGEvent tap");
  auto ran = tap.run(
      platform::TapEventKind::KeyDown,
      [weak](const platform::TapEvent& e) {
        if (auto x = weak.lock()) x->on_tap_event(e);
      },
      [&app] {
        log::info(kTapTarget, "Text expander: listening for /triggers (all keyboard layouts)");
        // Dropped on a thread of its own: were it the last handle, the platform would end here,
        // and its tap's shutdown would wait for the very loop it is called from.
        spawn_or_die([held = std::move(*app)] {});
        app.reset();
      });
  if (!ran) log::error(kTapTarget, "Text expander: CGEvent tap failed (accessibility permissions?)");
}

}  // namespace

json::Json to_json(const FormPayload& f) {
  json::Json j = json::Json::object();
  j["snippetId"] = f.snippet_id;
  j["title"] = f.title;
  j["body"] = f.body;
  j["fields"] = f.fields;
  j["deleteCount"] = f.delete_count;
  return j;
}

double form_height(const std::optional<FormPayload>& form) {
  if (!form) return 284;
  return std::min(64.0 * static_cast<double>(form->fields.size()) + 220.0, 500.0);
}

void set_timing(const Timing& timing) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = timing;
}

Timing timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

}  // namespace text_expander

using namespace text_expander;

TextExpander::TextExpander() = default;
TextExpander::~TextExpander() = default;

// ---------------------------------------------------------------- state

void TextExpander::start(const AppHandle& app) {
  auto fresh = std::make_unique<ExpanderState>();
  fresh->app = WeakAppHandle(app);
  fresh->snippet_cache = snippets::load();
  {
    std::lock_guard lock(mutex_);
    state_ = std::move(fresh);
  }
  if (!tap_started_.exchange(true)) {
    std::weak_ptr<TextExpander> weak = weak_from_this();
    spawn_or_die([weak, weak_app = WeakAppHandle(app)] { tap_thread(weak, weak_app); });
  }
}

void TextExpander::reload_snippets(const AppHandle&) {
  auto snippets = snippets::load();
  std::lock_guard lock(mutex_);
  if (!state_) return;
  state_->snippet_cache = std::move(snippets);
  log::info(kTarget, "Text expander: snippet cache reloaded");
}

// ---------------------------------------------------------------- the tap callback

// On the system's key path: it never waits. The lock is only tried (a busy lock drops the key) and
// everything slow (keys, waits, the clipboard, the paste, the window) runs on a thread of its own.
void TextExpander::on_tap_event(const platform::TapEvent& e) {
  if (e.kind == platform::TapEventKind::MouseDown) {
    // A click may move the caret: what was typed no longer ends where the next key lands.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (lock && state_) state_->buffer.reset();
    return;
  }
  if (e.kind != platform::TapEventKind::KeyDown) return;
  // Our own Backspaces and pastes, also when the tap sees them late.
  if (e.synthetic || expanding_.load() > 0) return;
  if (e.flags & (platform::kFlagCommand | platform::kFlagControl)) return;

  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock || !state_) return;
  TypedBuffer& buffer = state_->buffer;
  if (resets_buffer(e.key_code)) {
    buffer.reset();
  } else if (e.key_code == platform::key_code::kBackspace) {
    buffer.backspace();
  } else if (e.key_code == platform::key_code::kSpace) {
    on_space(lock);
  } else if (auto c = event_to_char(e.text)) {
    buffer.append(*c);
  }
}

void TextExpander::on_space(std::unique_lock<std::mutex>& lock) {
  auto match = find_trigger_match(state_->buffer.text(), state_->snippet_cache);
  if (!match) {
    state_->buffer.append_space();
    return;
  }
  auto app = state_->app.lock();
  state_->buffer.reset();
  lock.unlock();
  if (!app) return;
  // The Space reached the application too: the tap only listens.
  const std::size_t count = match->delete_count + 1;
  if (match->fields.empty()) {
    spawn_job([this, app = *app, count, body = match->snippet.body] {
      expand_inline(app, count, body);
    });
  } else {
    spawn_job([this, app = *app, count, m = std::move(*match)]() mutable {
      delete_trigger(app, count);
      open_snippet_form(app, m.snippet, std::move(m.fields), count);
    });
  }
}

// ---------------------------------------------------------------- expansion threads

void TextExpander::spawn_job(std::function<void()> body) {
  {
    std::lock_guard lock(jobs_mutex_);
    ++jobs_;
  }
  spawn_or_die([self = shared_from_this(), body = std::move(body)]() mutable {
    body();
    body = nullptr;  // its application handle goes before the job counts as done
    std::lock_guard lock(self->jobs_mutex_);
    --self->jobs_;
    self->jobs_done_.notify_all();
  });
}

bool TextExpander::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(jobs_mutex_);
  return jobs_done_.wait_for(lock, timeout, [&] { return jobs_ == 0; });
}

void TextExpander::expand_inline(const AppHandle& app, std::size_t count,
                                 const std::string& body) {
  Expanding expanding(*this);
  const Timing t = timing();
  // What the user types on meanwhile waits and follows the snippet, never meeting the paste's
  // modifiers; where keys cannot be held they go through as typed.
  auto& keys = app.platform().keys();
  const bool held = static_cast<bool>(keys.hold_typed_keys());
  // Filled here rather than in the tap: reading the clipboard may block.
  const std::string text = process_placeholders(body, sources(app));
  std::this_thread::sleep_for(t.before_keys);
  send_backspaces(app, count, t);
  std::this_thread::sleep_for(t.before_paste);
  if (auto pasted = paste::paste_text(app, text); pasted) {
    log::info(kTarget, "Text expander: expanded {} -> {} chars", count, text.size());
  } else {
    log::error(kTarget, "Text expander: paste failed: {}", pasted.error());
  }
  if (held) keys.release_typed_keys();
  std::this_thread::sleep_for(t.after_paste);
}

void TextExpander::delete_trigger(const AppHandle& app, std::size_t count) {
  Expanding expanding(*this);
  const Timing t = timing();
  std::this_thread::sleep_for(t.before_keys);
  send_backspaces(app, count, t);
  std::this_thread::sleep_for(t.after_delete);
}

void TextExpander::open_snippet_form(const AppHandle& app, const Snippet& snippet,
                                     std::vector<std::string> fields, std::size_t count) {
  if (auto front = app.platform().workspace().frontmost()) {
    {
      std::lock_guard lock(mutex_);
      if (state_) state_->previous_pid = front->pid;
    }
    log::info(kTarget, "Saved frontmost app PID: {}", front->pid);
  }
  double height = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_) {
      state_->pending_body = snippet.body;
      state_->pending_form = FormPayload{snippet.trigger, snippet.title, snippet.body,
                                         std::move(fields), static_cast<std::uint64_t>(count)};
    }
    height = form_height(state_ ? state_->pending_form : std::nullopt);
  }

  auto& shell = app.shell();
  if (shell.has_window(kFormLabel)) (void)shell.close(kFormLabel);
  platform::WindowConfig c;
  c.label = kFormLabel;
  c.url = "snippets.html";
  c.title = "Fill Template";
  c.width = kFormWidth;
  c.height = height;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.focus = true;
  c.center = true;
  c.shadow = true;
  if (auto made = shell.create_window(c); made) {
    log::info(kTarget, "Snippet form window created");
  } else {
    log::error(kTarget, "Snippet form window failed: {}", made.error());
  }
}

// ---------------------------------------------------------------- the form's operations

std::optional<json::Json> TextExpander::form_data(const AppHandle&) {
  auto form = pending_form();
  if (!form) return std::nullopt;
  return to_json(*form);
}

std::optional<FormPayload> TextExpander::pending_form() {
  std::lock_guard lock(mutex_);
  if (!state_) return std::nullopt;
  return state_->pending_form;
}

std::optional<std::string> TextExpander::take_pending_body(const AppHandle&) {
  std::lock_guard lock(mutex_);
  if (!state_) return std::nullopt;
  return std::exchange(state_->pending_body, std::nullopt);
}

void TextExpander::clear_pending_form(const AppHandle&, bool body_too) {
  std::lock_guard lock(mutex_);
  if (!state_) return;
  state_->pending_form.reset();
  if (body_too) state_->pending_body.reset();
}

std::string TextExpander::fill_form(const AppHandle& app, std::string_view body,
                                    const std::map<std::string, std::string>& values) {
  return fill_snippet(body, values, sources(app));
}

// The lock is held for the read only, never across the activation: the commands that call this
// have released it already.
void TextExpander::activate_previous_app(const AppHandle& app) {
  int pid = -1;
  {
    std::lock_guard lock(mutex_);
    if (!state_) return;
    pid = std::exchange(state_->previous_pid, -1);
  }
  if (pid < 1) return;
  const bool ok = app.platform().workspace().activate(pid);
  log::info(kTarget, "Re-activated app PID {} (ok={})", pid, ok);
}

void TextExpander::start_form_submit_paste(const AppHandle& app, std::string text) {
  spawn_job([this, app, text = std::move(text)] {
    activate_previous_app(app);
    std::this_thread::sleep_for(timing().before_form_paste);
    if (auto pasted = paste::paste_text(app, text); pasted) {
      log::info(kTarget, "Snippet form: pasted {} chars", text.size());
    } else {
      log::error(kTarget, "Snippet form: paste failed: {}", pasted.error());
    }
  });
}

// ---------------------------------------------------------------- for tests

std::optional<std::string> TextExpander::typed_text() {
  std::lock_guard lock(mutex_);
  if (!state_) return std::nullopt;
  return state_->buffer.text();
}

std::optional<std::size_t> TextExpander::cached_snippet_count() {
  std::lock_guard lock(mutex_);
  if (!state_) return std::nullopt;
  return state_->snippet_cache.size();
}

}  // namespace wendro
