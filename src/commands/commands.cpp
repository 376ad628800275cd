#include "src/commands/commands.h"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "src/app/events.h"
#include "src/commands/command_args.h"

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
       return answer_status(commands::add_vocabulary_word(*c.state, word));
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

}  // namespace wendro
