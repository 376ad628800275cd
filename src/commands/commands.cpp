/*
 * Answers the calls that pages make by name. A constexpr table gives each command its place to
 * run, its need for AppState and a body. dispatch finds the row and either runs it before
 * returning or hands it to the shell's spawn with the invocation moved in. run then builds the
 * argument decoder, refuses the call if a needed state is absent, and passes the body's Answer to
 * the responder as JSON text or as a rejection. The bodies share one pattern: decode the
 * arguments, call the module that does the work, encode its result. command_table and find_command
 * publish the same rows without their bodies.
 */
#include "src/commands/commands.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/url_opener.h"
#include "src/app/events.h"
#include "src/audio/recording_commands.h"
#include "src/commands/command_args.h"
#include "src/commands/handler_support.h"
#include "src/dictation/dictation.h"
#include "src/dictation/frontmost_app.h"
#include "src/dictation/hotkey.h"
#include "src/dictation/paste.h"
#include "src/models/model_catalog.h"
#include "src/models/models.h"
#include "src/store/history.h"
#include "src/store/modes.h"
#include "src/store/snippets.h"
#include "src/stt/transcriber.h"
#include "src/tts/tts.h"
#include "src/tts/tts_app.h"

namespace wendro {

namespace {

using namespace commands::detail;

// ---- results

// A command's answer: JSON text of its result, or its error text.
using Answer = Result<std::string>;

Answer answer_json(const json::Json& value) { return json::write_compact(value); }
Answer answer_null() { return std::string("null"); }
// A Status carries no value on success, so the page receives JSON null; on failure the error text
// becomes the rejection.
Answer answer_status(const Status& status) {
  if (!status) return Error{status.error()};
  return answer_null();
}
// Encodes the value through json::Json, so T must convert to it. A std::string result therefore
// reaches the page as a quoted JSON string: the text say "hi" is sent as "say \"hi\"".
template <typename T>
Answer answer_result(const Result<T>& result) {
  if (!result) return Error{result.error()};
  return answer_json(json::Json(*result));
}
Answer answer_json_result(const Result<json::Json>& result) {
  if (!result) return Error{result.error()};
  return answer_json(*result);
}
Answer answer_mode(const Result<Mode>& mode) {
  if (!mode) return Error{mode.error()};
  return answer_json(mode_to_json(*mode));
}
Answer answer_snippet(const Result<Snippet>& snippet) {
  if (!snippet) return Error{snippet.error()};
  return answer_json(snippet_to_json(*snippet));
}

// Everything a command body gets: the application, the decoder of its arguments, and the state
// (already looked up for the commands that need it).
struct Call {
  const AppHandle& app;
  // The decoder is a local of run, so a body must not keep this reference for work that goes on
  // after it returns.
  const CommandArgs& args;
  // Null whenever the application has no state yet. run refuses that case only for rows marked as
  // needing state, so a body that dereferences this pointer must have true in its row.
  AppState* state;
};

// Declares `var` from a decoder getter, answering with the refusal when it fails.
#define WENDRO_ARG(var, expr)                            \
  auto var##_result = (expr);                            \
  if (!var##_result) return Error{var##_result.error()}; \
  auto var = std::move(*var##_result)

// The fields of a mode that add_mode and update_mode both take, in the order they are decoded.
struct ModeFields {
  // decode_mode_fields fills the struct by position. name, icon, prompt and hotkey share one type,
  // so reordering them here alone would still compile and put values in the wrong fields.
  std::string name;
  std::string icon;
  ModeEnhancement enhancement;
  std::string prompt;
  std::string hotkey;
  std::vector<std::string> app_rules;
};

// Decoding stops at the first field that fails, because the macro returns from this function. If
// name and icon are both missing, the refusal names only name.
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

// A mode's shortcut may be new or gone: a change of the modes registers the shortcuts again, and
// stands whatever the registration says.
void register_hotkeys_after(const AppHandle& app, bool changed) {
  if (changed) ignore_failure(hotkey::register_all(app));
}

// The text expander keeps its own copy of the snippets.
void reload_snippets_after(const AppHandle& app, bool changed) {
  // An absent expander and a failed store operation both skip the reload.
  if (TextExpander* ex = expander(app); changed && ex) ex->reload_snippets(app);
}

// ---- the table

using Body = Answer (*)(Call&);

// The body is a plain function pointer, so a row's lambda cannot capture anything: whatever it
// needs has to arrive through Call. This is also what lets the whole table be constexpr.
struct Command {
  CommandInfo info;
  Body body;
};

using enum CommandRuns;

// One row per command: {name, where it runs, whether it needs AppState}, then its body.
constexpr Command kCommands[] = {
    // ---- settings and the main shortcut
    {{"get_settings", Main, true},
     [](Call& c) { return answer_json(settings_to_json(c.state->settings.copy())); }},
    {{"update_settings", Main, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(settings, c.args.read("settings", settings_from_json));
       return answer_status(commands::update_settings(*c.state, c.app, std::move(settings)));
     }},
    {{"update_hotkey", Main, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(shortcut, c.args.string("shortcut"));
       WENDRO_ARG(mode, c.args.string("mode"));
       return answer_status(commands::update_hotkey(*c.state, c.app, shortcut, mode));
     }},
    {{"get_hotkey_error", Main, true},
     [](Call& c) {
       auto error = hotkey::main_shortcut_error(c.app);
       // No error is answered as null rather than as an empty text, so the page can tell the two
       // apart.
       return answer_json(error ? json::Json(*error) : json::Json(nullptr));
     }},

    // ---- history
    {{"get_history", Main, false},
     [](Call&) { return answer_json(history_to_json(history::load())); }},
    {{"clear_history", Main, false}, [](Call&) { return answer_status(history::clear()); }},
    {{"delete_history_entry", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       return answer_status(history::remove(id));
     }},

    // ---- the custom word list (memory only)
    {{"get_vocabulary", Main, true},
     [](Call& c) {
       // Held while the list is copied into JSON, so a change made under the same mutex cannot
       // happen halfway through the copy.
       std::lock_guard lock(c.state->vocabulary_mutex);
       return answer_json(json::Json(c.state->vocabulary));
     }},
    {{"add_vocabulary_word", Main, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(word, c.args.string("word"));
       return answer_status(commands::add_vocabulary_word(*c.state, word));
     }},
    {{"remove_vocabulary_word", Main, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(word, c.args.string("word"));
       std::lock_guard lock(c.state->vocabulary_mutex);
       // Erases each entry equal to the word and does nothing when there is none, so removing an
       // unknown word still answers null.
       std::erase(c.state->vocabulary, word);
       return answer_null();
     }},

    // ---- paste
    {{"paste_text", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_status(paste::paste_text(c.app, text));
     }},
    {{"paste_snippet", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       // The same call as in paste_text: the text goes out as the page sent it, and no
       // placeholders are filled in here.
       return answer_status(paste::paste_text(c.app, text));
     }},

    // ---- models
    {{"get_language_name", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(code, c.args.string("code"));
       return answer_json(json::Json(std::string(model_catalog::language_name(code))));
     }},
    {{"get_model_catalog", Main, false},
     [](Call&) { return answer_json(model_catalog::catalog_to_json(model_catalog::get_catalog())); }},
    {{"get_downloaded_models", Main, false},
     [](Call&) { return answer_json(commands::get_downloaded_models()); }},
    {{"delete_model", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(model_id, c.args.string("modelId"));
       return answer_status(models::delete_model(model_id));
     }},
    {{"get_active_model", Main, true},
     [](Call& c) {
       return answer_json(json::Json(c.state->settings.get(&Settings::active_model_id)));
     }},
    {{"set_active_model", Main, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(model_id, c.args.string("modelId"));
       return answer_status(commands::set_active_model(*c.state, model_id));
     }},
    {{"download_model", Task, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(model_id, c.args.string("modelId"));
       // The page gets its answer only when download returns. Running as a Task keeps that wait
       // off the thread that called dispatch.
       return answer_status(models::download(c.app.events(), model_id));
     }},
    {{"check_llm_ready", Main, true},
     [](Call& c) {
       auto entry = model_catalog::find_model(c.state->settings.get(&Settings::llm_model_id));
       // An id that the catalog does not know and a model that is not downloaded both answer
       // false. The entry is tested first because it is dereferenced on the right.
       return answer_json(json::Json(entry && models::is_model_downloaded(*entry)));
     }},
    {{"check_tts_ready", Main, false},
     [](Call&) { return answer_json(json::Json(commands::check_tts_ready())); }},

    // ---- speech output
    {{"get_tts_voices", Main, false},
     [](Call& c) { return answer_json(tts::to_json(tts::get_available_voices(c.app))); }},
    {{"is_speaking", Main, true},
     [](Call& c) { return answer_json(json::Json(c.state->tts->is_speaking())); }},
    {{"speak_text", Task, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_status(commands::speak_text(c.app, text));
     }},
    {{"stop_speaking", Main, true},
     [](Call& c) {
       c.state->tts->stop();
       // Sent after stop has returned, and without asking whether anything was playing, so a
       // listener must accept a tts-done that follows no speech.
       c.app.emit("tts-done", kNoPayload);
       dictation::set_overlay_clickthrough(c.app, true);
       return answer_null();
     }},

    // ---- the language model
    {{"enhance_text", Task, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       // The language model commands run as Tasks, so this state can be in use here while a Main
       // command works on it. Fields that both sides touch need their own locking, as the
       // vocabulary has.
       return answer_result(commands::enhance_text(*c.state, c.app, text));
     }},
    {{"enhance_with_context", Task, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       WENDRO_ARG(context, c.args.string("context"));
       return answer_result(commands::enhance_with_context(*c.state, c.app, text, context));
     }},
    {{"format_text", Task, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(text, c.args.string("text"));
       return answer_result(commands::format_text(*c.state, c.app, text));
     }},
    {{"command_mode", Task, true},
     [](Call& c) -> Answer {
       // The key is the name the page sends, so it stays in camel case even though the local
       // variable does not.
       WENDRO_ARG(selected_text, c.args.string("selectedText"));
       WENDRO_ARG(command, c.args.string("command"));
       return answer_result(commands::command_mode(*c.state, c.app, selected_text, command));
     }},
    {{"suggest_snippet_body", Task, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(trigger, c.args.string("trigger"));
       WENDRO_ARG(description, c.args.string("description"));
       return answer_result(commands::suggest_snippet_body(*c.state, c.app, trigger, description));
     }},

    // ---- windows
    {{"show_overlay", Main, false},
     [](Call& c) { return answer_status(commands::show_overlay(c.app)); }},
    {{"dismiss_mode_picker", Main, true},
     [](Call& c) {
       // During a recording the overlay keeps its current click behaviour, and the call still
       // answers null.
       if (!recording::in_progress(*c.state)) dictation::set_overlay_clickthrough(c.app, true);
       return answer_null();
     }},

    // ---- modes
    {{"get_modes", Main, false}, [](Call&) { return answer_json(modes_to_json(modes::load())); }},
    {{"get_active_mode", Main, true},
     [](Call& c) {
       auto mode = modes::get_by_id(c.state->settings.get(&Settings::active_mode_id));
       // An active id that matches no mode is not an error; the page receives null.
       return answer_json(mode ? mode_to_json(*mode) : json::Json(nullptr));
     }},
    {{"add_mode", Main, false},
     [](Call& c) -> Answer {
       // The error from decode_mode_fields is already a complete refusal naming the field, so it
       // is passed on without wrapping.
       WENDRO_ARG(f, decode_mode_fields(c.args));
       // The text fields are moved out here, so f must not be read after this call.
       auto mode = modes::add(std::move(f.name), std::move(f.icon), f.enhancement,
                              std::move(f.prompt), std::move(f.hotkey), std::move(f.app_rules));
       // Registration finishes before the answer is sent, but its failure does not appear there:
       // the page still receives the new mode.
       register_hotkeys_after(c.app, mode.ok());
       return answer_mode(mode);
     }},
    {{"update_mode", Main, false},
     [](Call& c) -> Answer {
       // Decoded before the shared fields, so a call that lacks everything is refused for id.
       WENDRO_ARG(id, c.args.string("id"));
       WENDRO_ARG(f, decode_mode_fields(c.args));
       auto mode = modes::update(id, std::move(f.name), std::move(f.icon), f.enhancement,
                                 std::move(f.prompt), std::move(f.hotkey), std::move(f.app_rules));
       register_hotkeys_after(c.app, mode.ok());
       return answer_mode(mode);
     }},
    {{"remove_mode", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       auto removed = modes::remove(id);
       register_hotkeys_after(c.app, removed.ok());
       return answer_status(removed);
     }},
    {{"set_active_mode_cmd", Main, true},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       return answer_status(commands::set_active_mode_cmd(*c.state, c.app, id));
     }},

    // ---- snippets and the snippet form
    {{"get_snippets", Main, false},
     [](Call&) { return answer_json(snippets_to_json(snippets::load())); }},
    {{"add_snippet", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(trigger, c.args.string("trigger"));
       WENDRO_ARG(title, c.args.string("title"));
       WENDRO_ARG(body, c.args.string("body"));
       auto snippet = snippets::add(std::move(trigger), std::move(title), std::move(body));
       // Must follow the store call: reloading first would leave the expander with the snippets as
       // they were before the change.
       reload_snippets_after(c.app, snippet.ok());
       return answer_snippet(snippet);
     }},
    {{"update_snippet", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       WENDRO_ARG(trigger, c.args.string("trigger"));
       WENDRO_ARG(title, c.args.string("title"));
       WENDRO_ARG(body, c.args.string("body"));
       auto snippet =
           snippets::update(id, std::move(trigger), std::move(title), std::move(body));
       reload_snippets_after(c.app, snippet.ok());
       return answer_snippet(snippet);
     }},
    {{"remove_snippet", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(id, c.args.string("id"));
       auto removed = snippets::remove(id);
       reload_snippets_after(c.app, removed.ok());
       return answer_status(removed);
     }},
    {{"get_snippet_form_data", Main, false},
     [](Call& c) {
       TextExpander* ex = expander(c.app);
       // A missing expander and an expander with no form to show both end as an empty optional,
       // and so as null for the page.
       auto form = ex ? ex->form_data(c.app) : std::nullopt;
       return answer_json(form ? std::move(*form) : json::Json(nullptr));
     }},
    {{"submit_snippet_form", Main, false},
     [](Call& c) -> Answer {
       // Expects an object of strings, such as {"name": "Ann"}. One item of another kind refuses
       // the call before the form is submitted.
       WENDRO_ARG(values, c.args.string_map("values"));
       commands::submit_snippet_form(c.app, values);
       // Null means only that submit_snippet_form has returned; it carries no outcome.
       return answer_null();
     }},
    {{"cancel_snippet_form", Main, false},
     [](Call& c) {
       commands::cancel_snippet_form(c.app);
       return answer_null();
     }},
    {{"dismiss_snippet_picker", Main, false},
     [](Call& c) {
       auto& shell = c.app.shell();
       // With no such window there is nothing to hide, and a failed hide is dropped, so both cases
       // answer null.
       if (shell.has_window("snippet-picker")) ignore_failure(shell.hide("snippet-picker"));
       return answer_null();
     }},

    // ---- the system
    {{"get_input_devices", Main, false},
     [](Call& c) { return answer_json(json::Json(commands::get_input_devices(c.app))); }},
    {{"get_frontmost_app_info", Main, false},
     [](Call& c) {
       auto front = app_context::get_frontmost_app(c.app);
       return answer_json(front ? to_json(*front) : json::Json(nullptr));
     }},
    {{"open_url", Main, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(url, c.args.string("url"));
       // Only web addresses: a page must not be able to start arbitrary handlers or local files.
       return answer_status(platform::open_web_url(c.app.platform().url_opener(), url));
     }},
    {{"open_microphone_settings", Main, false},
     [](Call& c) {
       // The pane comes from a constant and not from the page, so this command and the two below
       // take no arguments and skip the web address path that open_url uses.
       return answer_status(commands::open_settings_pane(c.app, commands::kMicrophonePaneUrl));
     }},
    {{"open_accessibility_settings", Main, false},
     [](Call& c) {
       return answer_status(commands::open_settings_pane(c.app, commands::kAccessibilityPaneUrl));
     }},
    {{"open_input_monitoring_settings", Main, false},
     [](Call& c) {
       return answer_status(
           commands::open_settings_pane(c.app, commands::kInputMonitoringPaneUrl));
     }},

    // ---- recording and file transcription
    {{"start_recording", Task, true},
     [](Call& c) { return answer_status(recording::start_recording(*c.state, c.app)); }},
    {{"stop_recording", Task, true},
     [](Call& c) { return answer_result(recording::stop_recording(*c.state, c.app)); }},
    {{"transcribe_file", Task, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(path, c.args.string("path"));
       return answer_json_result(stt::transcribe_file(path));
     }},
    {{"transcribe_with_diarization", Task, false},
     [](Call& c) -> Answer {
       WENDRO_ARG(path, c.args.string("path"));
       return answer_json_result(stt::transcribe_with_diarization(path));
     }},
};

#undef WENDRO_ARG

constexpr std::size_t kCommandCount = std::size(kCommands);
// Adding or removing a row stops the build until this number is changed to match.
static_assert(kCommandCount == 56);

// Compares names exactly, including case, and returns the first match. The pointer leads into a
// table with static storage, so a worker can hold it after dispatch has returned.
const Command* find(std::string_view name) {
  for (const Command& command : kCommands)
    if (command.info.name == name) return &command;
  return nullptr;
}

// Decodes and runs one call, then answers it. Nothing escapes: a fault inside a body becomes the
// call's rejection instead of taking the main loop or a worker down.
void run(const Command& command, const AppHandle& app, const platform::Invocation& inv) {
  // Declared outside the try so that the handler can replace it and the code below can send it.
  // The empty error is a placeholder that both branches and the handler overwrite.
  Answer answer = Error{""};
  try {
    // Looked up when the call runs, not when it is dispatched, so a Task sees the state as it is
    // once the worker starts.
    AppState* state = app.state();
    if (command.info.needs_state && !state) {
      // Refused before any argument is decoded, so a call with bad arguments and no state reports
      // the state.
      answer = err(missing_state_text(command.info.name));
    } else {
      // The decoder keeps a view of the name and a reference to the arguments instead of copies.
      // inv outlives it, being a parameter of this function.
      CommandArgs args(inv.command, inv.args, inv.bytes_payload);
      Call call{app, args, state};
      answer = command.body(call);
    }
  } catch (const std::exception& e) {
    log::error(kTarget, "Command {} failed unexpectedly: {}", command.info.name, e.what());
    answer = err(fmt::format("Command {} failed: {}", command.info.name, e.what()));
  }
  // The body has already run by now, so a call without a responder still takes effect; only its
  // answer is dropped.
  if (!inv.responder) return;
  if (answer) {
    // The text is already encoded JSON, including the literal null, and must not be encoded again.
    inv.responder->resolve_json_text(std::move(*answer));
  } else {
    inv.responder->reject(answer.error());
  }
}

}  // namespace

std::span<const CommandInfo> command_table() {
  // The infos sit inside the rows next to the bodies, so a span of them needs an array of its own.
  // It is built once, on the first call, in table order, and being static it keeps the returned
  // span valid.
  static const auto infos = [] {
    std::array<CommandInfo, kCommandCount> out{};
    for (std::size_t i = 0; i < kCommandCount; ++i) out[i] = kCommands[i].info;
    return out;
  }();
  return infos;
}

// Points into kCommands and not into the array behind command_table, so compare entries by name
// and not by address.
const CommandInfo* find_command(std::string_view name) {
  const Command* command = find(name);
  return command ? &command->info : nullptr;
}

// False means that no row has this name and nothing was sent to the responder, so the caller still
// has to answer. True means only that the command was accepted: its failure travels through the
// responder, and a Task may not have started yet.
bool AppCommands::dispatch(platform::Invocation invocation) {
  const Command* command = find(invocation.command);
  if (!command) return false;
  if (command->info.runs == CommandRuns::Main) {
    // Runs on the calling thread, so the responder has been used by the time dispatch returns, and
    // a slow body holds that thread.
    run(*command, app_, invocation);
  } else {
    // The worker may outlive this call, so the closure owns a copy of the application handle and
    // the moved invocation instead of referring to this object. invocation must not be used after
    // this point.
    app_.shell().spawn(
        [command, app = app_, inv = std::move(invocation)] { run(*command, app, inv); });
  }
  return true;
}

}  // namespace wendro
