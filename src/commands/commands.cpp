#include "src/commands/commands.h"

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/url_opener.h"
#include "src/app/events.h"
#include "src/audio/recording_commands.h"
#include "src/commands/command_args.h"
#include "src/commands/task_runtime.h"
#include "src/dictation/frontmost_app.h"
#include "src/dictation/hotkey.h"
#include "src/dictation/paste.h"
#include "src/llm/llm.h"
#include "src/models/model_catalog.h"
#include "src/models/models.h"
#include "src/store/history.h"
#include "src/store/snippets.h"
#include "src/stt/transcriber.h"
#include "src/text_expander/text_expander.h"
#include "src/tts/tts.h"

namespace wendro {

namespace {

constexpr std::string_view kTarget = "wendro_lib::commands";

// ---- results

// A command's answer: JSON text of its result, or its error text.
using Answer = Result<std::string>;

Answer answer_json(const json::Json& value) { return json::write_compact(value); }
Answer answer_null() { return std::string("null"); }
Answer answer_status(const Status& status) {
  if (!status) return Error{status.error()};
  return answer_null();
}
template <typename T>
Answer answer_result(const Result<T>& result) {
  if (!result) return Error{result.error()};
  return answer_json(json::Json(*result));
}
Answer answer_json_result(const Result<json::Json>& result) {
  if (!result) return Error{result.error()};
  return answer_json(*result);
}

// Everything a command body gets: the application, the decoder of its arguments, and the state
// (already looked up for the commands that need it).
struct Call {
  const AppHandle& app;
  const CommandArgs& args;
  AppState* state;
};

// Declares `var` from a decoder getter, answering with the refusal when it fails.
#define WENDRO_ARG(var, expr)                 \
  auto var##_result = (expr);                 \
  if (!var##_result) return Error{var##_result.error()}; \
  auto var = std::move(*var##_result)

// The fields of a mode that add_mode and update_mode both take, in the order they are decoded.
struct ModeFields {
  std::string name;
  std::string icon;
  ModeEnhancement enhancement;
  std::string prompt;
  std::string hotkey;
  std::vector<std::string> app_rules;
};

Result<ModeFields> decode_mode_fields(const CommandArgs& args) {
  WENDRO_ARG(name, args.string("name"));
  WENDRO_ARG(icon, args.string("icon"));
  WENDRO_ARG(enhancement, args.read("enhancement", mode_enhancement_from_json));
  WENDRO_ARG(prompt, args.string("prompt"));
  WENDRO_ARG(hotkey, args.string("hotkey"));
  WENDRO_ARG(app_rules, args.strings("appRules"));
  return ModeFields{std::move(name),   std::move(icon),   enhancement,
                    std::move(prompt), std::move(hotkey), std::move(app_rules)};
}

Answer answer_mode(const Result<Mode>& mode) {
  if (!mode) return Error{mode.error()};
  return answer_json(mode_to_json(*mode));
}

// ---- the table

using Body = Answer (*)(Call&);

struct Entry {
  CommandInfo info;
  Body body;
};

constexpr CommandRuns M = CommandRuns::Main;
constexpr CommandRuns T = CommandRuns::Task;

constexpr Entry kCommands[] = {
    {{"get_settings", M, true},
     [](Call& c) { return answer_json(commands::get_settings(*c.state)); }},
    {{"update_settings", M, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(settings, c.args.read("settings", settings_from_json));
       return answer_status(commands::update_settings(*c.state, c.app, std::move(settings)));
     }},
    {{"update_hotkey", M, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(shortcut, c.args.string("shortcut"));
       WENDRO_ARG(mode, c.args.string("mode"));
       return answer_status(commands::update_hotkey(*c.state, c.app, shortcut, mode));
     }},
    {{"get_history", M, false}, [](Call&) { return answer_json(commands::get_history()); }},
    {{"clear_history", M, false}, [](Call&) { return answer_status(commands::clear_history()); }},
    {{"delete_history_entry", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       return answer_status(commands::delete_history_entry(id));
     }},
    {{"get_vocabulary", M, true},
     [](Call& c) { return answer_json(json::Json(commands::get_vocabulary(*c.state))); }},
    {{"add_vocabulary_word", M, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(word, c.args.string("word"));
       commands::add_vocabulary_word(*c.state, word);
       return answer_null();
     }},
    {{"remove_vocabulary_word", M, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(word, c.args.string("word"));
       commands::remove_vocabulary_word(*c.state, word);
       return answer_null();
     }},
    {{"paste_text", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_status(commands::paste_text(c.app, text));
     }},
    {{"paste_snippet", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_status(commands::paste_text(c.app, text));
     }},
    {{"get_language_name", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(code, c.args.string("code"));
       return answer_json(json::Json(commands::get_language_name(code)));
     }},
    {{"get_model_catalog", M, false},
     [](Call&) { return answer_json(commands::get_model_catalog()); }},
    {{"get_downloaded_models", M, false},
     [](Call&) { return answer_json(commands::get_downloaded_models()); }},
    {{"delete_model", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(model_id, c.args.string("modelId"));
       return answer_status(commands::delete_model(model_id));
     }},
    {{"get_active_model", M, true},
     [](Call& c) { return answer_json(json::Json(commands::get_active_model(*c.state))); }},
    {{"set_active_model", M, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(model_id, c.args.string("modelId"));
       return answer_status(commands::set_active_model(*c.state, model_id));
     }},
    {{"download_model", T, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(model_id, c.args.string("modelId"));
       return answer_status(commands::download_model(c.app, model_id));
     }},
    {{"check_llm_ready", M, true},
     [](Call& c) { return answer_json(json::Json(commands::check_llm_ready(*c.state))); }},
    {{"check_tts_ready", M, false},
     [](Call&) { return answer_json(json::Json(commands::check_tts_ready())); }},
    {{"get_tts_voices", M, false},
     [](Call& c) { return answer_json_result(commands::get_tts_voices(c.app)); }},
    {{"is_speaking", M, true},
     [](Call& c) { return answer_json(json::Json(commands::is_speaking(*c.state))); }},
    {{"speak_text", T, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_status(commands::speak_text(c.app, text));
     }},
    {{"stop_speaking", M, true},
     [](Call& c) {
       commands::stop_speaking(*c.state, c.app);
       return answer_null();
     }},
    {{"enhance_text", T, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_result(commands::enhance_text(*c.state, c.app, text));
     }},
    {{"enhance_with_context", T, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       WENDRO_ARG(context, c.args.string("context"));
       return answer_result(commands::enhance_with_context(*c.state, c.app, text, context));
     }},
    {{"format_text", T, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_result(commands::format_text(*c.state, c.app, text));
     }},
    {{"command_mode", T, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(selected_text, c.args.string("selectedText"));
       WENDRO_ARG(command, c.args.string("command"));
       return answer_result(commands::command_mode(*c.state, c.app, selected_text, command));
     }},
    {{"suggest_snippet_body", T, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(trigger, c.args.string("trigger"));
       WENDRO_ARG(description, c.args.string("description"));
       return answer_result(commands::suggest_snippet_body(*c.state, c.app, trigger, description));
     }},
    {{"show_overlay", M, false},
     [](Call& c) { return answer_status(commands::show_overlay(c.app)); }},
    {{"dismiss_mode_picker", M, true},
     [](Call& c) {
       commands::dismiss_mode_picker(*c.state, c.app);
       return answer_null();
     }},
    {{"get_modes", M, false}, [](Call&) { return answer_json(commands::get_modes()); }},
    {{"get_active_mode", M, true},
     [](Call& c) { return answer_json(commands::get_active_mode(*c.state)); }},
    {{"add_mode", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(f, decode_mode_fields(c.args));
       return answer_mode(commands::add_mode(c.app, std::move(f.name), std::move(f.icon),
                                             f.enhancement, std::move(f.prompt),
                                             std::move(f.hotkey), std::move(f.app_rules)));
     }},
    {{"update_mode", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       WENDRO_ARG(f, decode_mode_fields(c.args));
       return answer_mode(commands::update_mode(c.app, id, std::move(f.name), std::move(f.icon),
                                                f.enhancement, std::move(f.prompt),
                                                std::move(f.hotkey), std::move(f.app_rules)));
     }},
    {{"remove_mode", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       return answer_status(commands::remove_mode(c.app, id));
     }},
    {{"set_active_mode_cmd", M, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       return answer_status(commands::set_active_mode_cmd(*c.state, c.app, id));
     }},
    {{"get_snippets", M, false}, [](Call&) { return answer_json(commands::get_snippets()); }},
    {{"add_snippet", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(trigger, c.args.string("trigger"));
       WENDRO_ARG(title, c.args.string("title"));
       WENDRO_ARG(body, c.args.string("body"));
       return answer_json_result(
           commands::add_snippet(c.app, std::move(trigger), std::move(title), std::move(body)));
     }},
    {{"update_snippet", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       WENDRO_ARG(trigger, c.args.string("trigger"));
       WENDRO_ARG(title, c.args.string("title"));
       WENDRO_ARG(body, c.args.string("body"));
       return answer_json_result(commands::update_snippet(c.app, id, std::move(trigger),
                                                          std::move(title), std::move(body)));
     }},
    {{"remove_snippet", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       return answer_status(commands::remove_snippet(c.app, id));
     }},
    {{"get_snippet_form_data", M, false},
     [](Call& c) { return answer_json(commands::get_snippet_form_data(c.app)); }},
    {{"submit_snippet_form", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(values, c.args.string_map("values"));
       commands::submit_snippet_form(c.app, values);
       return answer_null();
     }},
    {{"cancel_snippet_form", M, false},
     [](Call& c) {
       commands::cancel_snippet_form(c.app);
       return answer_null();
     }},
    {{"dismiss_snippet_picker", M, false},
     [](Call& c) {
       commands::dismiss_snippet_picker(c.app);
       return answer_null();
     }},
    {{"get_input_devices", M, false},
     [](Call& c) { return answer_json(json::Json(commands::get_input_devices(c.app))); }},
    {{"get_frontmost_app_info", M, false},
     [](Call& c) { return answer_json(commands::get_frontmost_app_info(c.app)); }},
    {{"open_url", M, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(url, c.args.string("url"));
       return answer_status(commands::open_url(c.app, url));
     }},
    {{"open_microphone_settings", M, false},
     [](Call& c) { return answer_status(commands::open_microphone_settings(c.app)); }},
    {{"open_accessibility_settings", M, false},
     [](Call& c) { return answer_status(commands::open_accessibility_settings(c.app)); }},
    {{"open_input_monitoring_settings", M, false},
     [](Call& c) { return answer_status(commands::open_input_monitoring_settings(c.app)); }},
    {{"start_recording", T, true},
     [](Call& c) { return answer_json_result(commands::start_recording(*c.state, c.app)); }},
    {{"stop_recording", T, true},
     [](Call& c) { return answer_json_result(commands::stop_recording(*c.state, c.app)); }},
    {{"transcribe_file", T, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(path, c.args.string("path"));
       return answer_json_result(commands::transcribe_file(path));
     }},
    {{"transcribe_with_diarization", T, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(path, c.args.string("path"));
       return answer_json_result(commands::transcribe_with_diarization(path));
     }},
};

#undef WENDRO_ARG

constexpr std::size_t kCommandCount = std::size(kCommands);
static_assert(kCommandCount == 55);

constexpr std::size_t longest_name() {
  std::size_t n = 0;
  for (const auto& e : kCommands) n = e.info.name.size() > n ? e.info.name.size() : n;
  return n;
}
constexpr std::size_t kLongest = longest_name();
constexpr std::size_t kMaxPerLength = 6;

// Indices of the commands of each name length, built at compile time.
struct LengthIndex {
  std::array<std::array<std::uint8_t, kMaxPerLength>, kLongest + 1> ids{};
  std::array<std::uint8_t, kLongest + 1> count{};
};

constexpr LengthIndex build_length_index() {
  LengthIndex index;
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    std::size_t len = kCommands[i].info.name.size();
    if (index.count[len] == kMaxPerLength) throw "more than six command names of one length";
    index.ids[len][index.count[len]++] = static_cast<std::uint8_t>(i);
  }
  return index;
}
constexpr LengthIndex kByLength = build_length_index();

const Entry* find_entry(std::string_view name) {
  if (name.size() > kLongest) return nullptr;
  const auto& ids = kByLength.ids[name.size()];
  for (std::size_t i = 0; i < kByLength.count[name.size()]; ++i) {
    const Entry& e = kCommands[ids[i]];
    if (e.info.name == name) return &e;
  }
  return nullptr;
}

// Decodes and runs one call, then answers it. Nothing escapes: a fault inside a body becomes the
// call's rejection instead of taking the main loop or a worker down.
void run_entry(const Entry& entry, const AppHandle& app, const platform::Invocation& inv) {
  Answer answer = Error{""};
  try {
    AppState* state = app.state();
    if (entry.info.needs_state && !state) {
      answer = err(missing_state_text(entry.info.name));
    } else {
      CommandArgs args(inv.command, inv.args, inv.bytes_payload);
      Call call{app, args, state};
      answer = entry.body(call);
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "Command {} failed unexpectedly: {}", entry.info.name, e.what());
    answer = err(fmt::format("Command {} failed: {}", entry.info.name, e.what()));
  }
  if (!inv.responder) return;
  if (answer) {
    inv.responder->resolve_json_text(std::move(*answer));
  } else {
    inv.responder->reject(answer.error());
  }
}

// ---- helpers of the handlers

void drop(const Status&) {}

void set_overlay_click_through(const AppHandle& app, bool ignore) {
  auto& shell = app.shell();
  if (shell.has_window("overlay")) drop(shell.set_ignore_cursor_events("overlay", ignore));
}

void hide_and_close(const AppHandle& app, std::string_view label) {
  auto& shell = app.shell();
  if (!shell.has_window(label)) return;
  drop(shell.hide(label));
  drop(shell.close(label));
}

json::Json mode_changed_payload(const Mode& mode) {
  json::Json p = json::Json::object();
  p["id"] = mode.id;
  p["name"] = mode.name;
  p["icon"] = mode.icon;
  return p;
}

}  // namespace

std::span<const CommandInfo> command_table() {
  static const auto infos = [] {
    std::array<CommandInfo, kCommandCount> out{};
    for (std::size_t i = 0; i < kCommandCount; ++i) out[i] = kCommands[i].info;
    return out;
  }();
  return infos;
}

const CommandInfo* find_command(std::string_view name) {
  const Entry* e = find_entry(name);
  return e ? &e->info : nullptr;
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool dispatch_command(const AppHandle& app, platform::Invocation invocation) {
  const Entry* entry = find_entry(invocation.command);
  if (!entry) return false;
  if (entry->info.runs == CommandRuns::Main) {
    run_entry(*entry, app, invocation);
  } else {
    app.shell().spawn([entry, app, inv = std::move(invocation)] { run_entry(*entry, app, inv); });
  }
  return true;
}

namespace commands {

// ---- settings

json::Json get_settings(AppState& state) { return settings_to_json(state.settings_copy()); }

Status update_settings(AppState& state, const AppHandle& app, Settings settings) {
  bool was_auto_start;
  {
    std::lock_guard lock(state.settings_mutex);
    was_auto_start = state.settings.auto_start;
  }
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings = settings;
  }
  auto saved = settings::save(settings);
  if (!saved) return saved;
  if (settings.auto_start != was_auto_start) {
    auto& login = app.platform().launch_at_login();
    drop(settings.auto_start ? login.enable() : login.disable());
  }
  return {};
}

Status update_hotkey(AppState& state, const AppHandle& app, const std::string& shortcut,
                     const std::string& mode) {
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings.hotkey = shortcut;
    state.settings.hotkey_mode = mode == "toggle" ? HotkeyMode::Toggle : HotkeyMode::Hold;
    drop(settings::save(state.settings));
  }
  // Registration takes the settings lock itself.
  return hotkey::register_all(app);
}

// ---- history

json::Json get_history() { return history_to_json(history::load()); }

// Read first like every other change of the history: a file that cannot be read is then kept
// and the clearing refused, instead of replaced unseen.
Status clear_history() {
  (void)history::load();
  return history::save({});
}

Status delete_history_entry(const std::string& id) { return history::remove(id); }

// ---- vocabulary

std::vector<std::string> get_vocabulary(AppState& state) {
  std::lock_guard lock(state.vocabulary_mutex);
  return state.vocabulary;
}

void add_vocabulary_word(AppState& state, const std::string& word) {
  std::lock_guard lock(state.vocabulary_mutex);
  for (const auto& w : state.vocabulary)
    if (w == word) return;
  state.vocabulary.push_back(word);
}

void remove_vocabulary_word(AppState& state, const std::string& word) {
  std::lock_guard lock(state.vocabulary_mutex);
  std::erase(state.vocabulary, word);
}

// ---- models

std::string get_language_name(const std::string& code) {
  return std::string(model_catalog::language_name(code));
}

json::Json get_model_catalog() {
  return model_catalog::catalog_to_json(model_catalog::get_catalog());
}

json::Json get_downloaded_models() {
  json::Json list = json::Json::array();
  for (const auto& m : models::list_downloaded()) {
    json::Json item = json::Json::object();
    item["id"] = m.id;
    item["sizeBytes"] = m.size_bytes;
    list.push_back(std::move(item));
  }
  return list;
}

Status delete_model(const std::string& model_id) { return models::delete_model(model_id); }

std::string get_active_model(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return state.settings.active_model_id;
}

Status set_active_model(AppState& state, const std::string& model_id) {
  if (auto entry = model_catalog::find_model(model_id);
      entry && !models::is_model_downloaded(*entry)) {
    return err(fmt::format("Model '{}' is not fully downloaded yet", model_id));
  }
  std::lock_guard lock(state.settings_mutex);
  state.settings.active_model_id = model_id;
  drop(settings::save(state.settings));
  return {};
}

Status download_model(const AppHandle& app, const std::string& model_id) {
  return models::download(app.events(), model_id);
}

bool check_llm_ready(AppState& state) {
  std::string id;
  {
    std::lock_guard lock(state.settings_mutex);
    id = state.settings.llm_model_id;
  }
  auto entry = model_catalog::find_model(id);
  return entry && models::is_model_downloaded(*entry);
}

bool check_tts_ready() {
  for (const auto& entry : model_catalog::get_catalog()) {
    if (entry.family == model_catalog::EngineFamily::Kokoro && models::is_model_downloaded(entry))
      return true;
  }
  return false;
}

// ---- speech output

Result<json::Json> get_tts_voices(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return err(missing_state_text("get_tts_voices"));
  return state->tts->voices(app);
}

bool is_speaking(AppState& state) { return state.tts->is_speaking(); }

Status speak_text(const AppHandle& app, const std::string& text) {
  // The read-aloud panel takes clicks while this call runs.
  set_overlay_click_through(app, false);
  auto worker = [app, text]() -> Result<bool> {
    AppState* state = app.state();
    if (!state) return err(missing_state_text("speak_text"));
    Settings s = state->settings_copy();
    std::string language = s.language == "auto" ? "en" : s.language;
    log::info(kTarget, "TTS speak: model={}, voice={}, speed={}, text={}...", s.tts_model_id,
              s.tts_voice, s.tts_speed, utf8::prefix(text, 40));
    auto spoken = state->tts->speak(app, s.tts_model_id, text, s.tts_voice, s.tts_speed, language);
    if (!spoken) {
      log::error(kTarget, "TTS speak failed: {}", spoken.error());
      set_overlay_click_through(app, true);
      return Error{spoken.error()};
    }
    log::info(kTarget, "TTS speak completed successfully");
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (state->tts->is_speaking());
    app.emit("tts-done", kNoPayload);
    set_overlay_click_through(app, true);
    return true;
  };
  auto result = run_blocking<bool>(worker, "TTS task failed: {}");
  if (!result) {
    // A worker that died did not get to hand the overlay back.
    set_overlay_click_through(app, true);
    return Error{result.error()};
  }
  return {};
}

void stop_speaking(AppState& state, const AppHandle& app) {
  state.tts->stop();
  app.emit("tts-done", kNoPayload);
  set_overlay_click_through(app, true);
}

// ---- language model

namespace {

struct LlmSettings {
  std::string model_id;
  EnhancementMode mode;
  std::string language;
};

LlmSettings copy_llm_settings(AppState& state) {
  std::lock_guard lock(state.settings_mutex);
  return {state.settings.llm_model_id, state.settings.enhancement_mode, state.settings.language};
}

}  // namespace

Result<std::string> enhance_text(AppState& state, const AppHandle& app, const std::string& text) {
  LlmSettings s = copy_llm_settings(state);
  if (s.mode == EnhancementMode::Off) return text;
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->enhance_text(AppLlmHost(app), s.model_id, text, s.mode, s.language);
      },
      "Enhancement task failed: {}");
}

Result<std::string> enhance_with_context(AppState& state, const AppHandle& app,
                                         const std::string& text, const std::string& context) {
  LlmSettings s = copy_llm_settings(state);
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->enhance_with_context(AppLlmHost(app), s.model_id, text, context, s.language);
      },
      "Context enhancement task failed: {}");
}

Result<std::string> format_text(AppState& state, const AppHandle& app, const std::string& text) {
  LlmSettings s = copy_llm_settings(state);
  return run_blocking<std::string>(
      [=, llm = state.llm] { return llm->format_text(AppLlmHost(app), s.model_id, text, s.language); },
      "Format task failed: {}");
}

Result<std::string> command_mode(AppState& state, const AppHandle& app,
                                 const std::string& selected_text, const std::string& command) {
  LlmSettings s = copy_llm_settings(state);
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->command_mode(AppLlmHost(app), s.model_id, selected_text, command);
      },
      "Command mode task failed: {}");
}

Result<std::string> suggest_snippet_body(AppState& state, const AppHandle& app,
                                         const std::string& trigger,
                                         const std::string& description) {
  LlmSettings s = copy_llm_settings(state);
  if (s.model_id.empty()) return err("No LLM model configured");
  return run_blocking<std::string>(
      [=, llm = state.llm] {
        return llm->suggest_snippet(AppLlmHost(app), s.model_id, trigger, description);
      },
      "Snippet suggestion failed: {}");
}

// ---- windows

Status show_overlay(const AppHandle& app) {
  auto& shell = app.shell();
  if (shell.has_window("overlay")) {
    auto shown = shell.show("overlay");
    if (!shown) return shown;
  }
  if (auto registered = hotkey::register_all(app); !registered) {
    log::error(kTarget, "Failed to register hotkey after onboarding: {}", registered.error());
  }
  if (AppState* state = app.state()) state->text_expander->start(app);
  return {};
}

void dismiss_mode_picker(AppState& state, const AppHandle& app) {
  if (!recording::in_progress(state)) set_overlay_click_through(app, true);
}

// ---- modes

json::Json get_modes() { return modes_to_json(modes::load()); }

json::Json get_active_mode(AppState& state) {
  std::string id;
  {
    std::lock_guard lock(state.settings_mutex);
    id = state.settings.active_mode_id;
  }
  auto mode = modes::get_by_id(id);
  return mode ? mode_to_json(*mode) : json::Json(nullptr);
}

Result<Mode> add_mode(const AppHandle& app, std::string name, std::string icon,
                      ModeEnhancement enhancement, std::string prompt, std::string hotkey,
                      std::vector<std::string> app_rules) {
  auto mode = modes::add(std::move(name), std::move(icon), enhancement, std::move(prompt),
                         std::move(hotkey), std::move(app_rules));
  if (mode) drop(hotkey::register_all(app));
  return mode;
}

Result<Mode> update_mode(const AppHandle& app, const std::string& id, std::string name,
                         std::string icon, ModeEnhancement enhancement, std::string prompt,
                         std::string hotkey, std::vector<std::string> app_rules) {
  auto mode = modes::update(id, std::move(name), std::move(icon), enhancement, std::move(prompt),
                            std::move(hotkey), std::move(app_rules));
  if (mode) drop(hotkey::register_all(app));
  return mode;
}

Status remove_mode(const AppHandle& app, const std::string& id) {
  auto removed = modes::remove(id);
  if (removed) drop(hotkey::register_all(app));
  return removed;
}

Status set_active_mode_cmd(AppState& state, const AppHandle& app, const std::string& id) {
  {
    std::lock_guard lock(state.settings_mutex);
    state.settings.active_mode_id = id;
    auto saved = settings::save(state.settings);
    if (!saved) return saved;
  }
  if (auto mode = modes::get_by_id(id))
    app.emit("mode-changed", json::write_compact(mode_changed_payload(*mode)));
  return {};
}

// ---- snippets

namespace {

// The text expander of the running application; none before start-up has built the state (the
// snippet commands run without it).
TextExpander* expander(const AppHandle& app) {
  AppState* state = app.state();
  return state ? state->text_expander.get() : nullptr;
}

}  // namespace

json::Json get_snippets() { return snippets_to_json(snippets::load()); }

Result<json::Json> add_snippet(const AppHandle& app, std::string trigger, std::string title,
                               std::string body) {
  auto snippet = snippets::add(std::move(trigger), std::move(title), std::move(body));
  if (!snippet) return Error{snippet.error()};
  if (TextExpander* ex = expander(app)) ex->reload_snippets(app);
  return snippet_to_json(*snippet);
}

Result<json::Json> update_snippet(const AppHandle& app, const std::string& id, std::string trigger,
                                  std::string title, std::string body) {
  auto snippet = snippets::update(id, std::move(trigger), std::move(title), std::move(body));
  if (!snippet) return Error{snippet.error()};
  if (TextExpander* ex = expander(app)) ex->reload_snippets(app);
  return snippet_to_json(*snippet);
}

Status remove_snippet(const AppHandle& app, const std::string& id) {
  auto removed = snippets::remove(id);
  if (TextExpander* ex = expander(app); removed && ex) ex->reload_snippets(app);
  return removed;
}

json::Json get_snippet_form_data(const AppHandle& app) {
  TextExpander* ex = expander(app);
  auto form = ex ? ex->form_data(app) : std::nullopt;
  return form ? std::move(*form) : json::Json(nullptr);
}

void submit_snippet_form(const AppHandle& app, const std::map<std::string, std::string>& values) {
  hide_and_close(app, "snippet-form");
  TextExpander* ex = expander(app);
  auto body = ex ? ex->take_pending_body(app) : std::nullopt;
  if (!body) return;
  std::string text = ex->fill_form(app, *body, values);
  ex->clear_pending_form(app, /*body_too=*/false);
  ex->start_form_submit_paste(app, std::move(text));
}

void cancel_snippet_form(const AppHandle& app) {
  hide_and_close(app, "snippet-form");
  if (TextExpander* ex = expander(app)) {
    ex->clear_pending_form(app, /*body_too=*/true);
    ex->activate_previous_app(app);
  }
}

void dismiss_snippet_picker(const AppHandle& app) {
  auto& shell = app.shell();
  if (shell.has_window("snippet-picker")) drop(shell.hide("snippet-picker"));
}

// ---- system

Status paste_text(const AppHandle& app, const std::string& text) {
  return paste::paste_text(app, text);
}

std::vector<std::string> get_input_devices(const AppHandle& app) {
  std::vector<std::string> names;
  auto devices = app.audio_host().input_devices();
  if (!devices) return names;
  for (const auto& device : *devices) {
    auto name = device->name();
    if (name) names.push_back(std::move(*name));
  }
  return names;
}

json::Json get_frontmost_app_info(const AppHandle& app) {
  auto front = app_context::get_frontmost_app(app);
  return front ? to_json(*front) : json::Json(nullptr);
}

Status open_url(const AppHandle& app, const std::string& url) {
  // Only web addresses: a page must not be able to start arbitrary handlers or local files.
  return platform::open_web_url(app.platform().url_opener(), url);
}

Status open_microphone_settings(const AppHandle& app) {
  return app.platform().url_opener().open(kMicrophonePaneUrl);
}

Status open_accessibility_settings(const AppHandle& app) {
  return app.platform().url_opener().open(kAccessibilityPaneUrl);
}

Status open_input_monitoring_settings(const AppHandle& app) {
  return app.platform().url_opener().open(kInputMonitoringPaneUrl);
}

// ---- recording

Result<json::Json> start_recording(AppState& state, const AppHandle& app) {
  auto started = recording::start_recording(state, app);
  if (!started) return err(started.error());
  return json::Json(nullptr);
}

Result<json::Json> stop_recording(AppState& state, const AppHandle& app) {
  auto text = recording::stop_recording(state, app);
  if (!text) return err(text.error());
  return json::Json(std::move(*text));
}

Result<json::Json> transcribe_file(const std::string& path) {
  return stt::transcribe_file(path);
}

Result<json::Json> transcribe_with_diarization(const std::string& path) {
  return stt::transcribe_with_diarization(path);
}


}  // namespace commands
}  // namespace wendro
