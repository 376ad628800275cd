// Command mode: the selection copied at the press, the spoken command, and the language model's
// edit of the selection pasted in its place.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/utf8.h"
#include "src/app/events.h"
#include "src/audio/audio.h"
#include "src/dictation/paste.h"
#include "src/dictation/session.h"
#include "src/llm/llm.h"
#include "src/store/store_io.h"
#include "src/stt/transcriber.h"

namespace wendro {
namespace dictation {

namespace {

std::string selection_file() { return ".command_selection"; }

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The selection file's text without its leading and trailing marker.
std::string strip_markers(std::string_view content) {
  const std::string_view marker = kMarker;
  if (content.starts_with(marker)) content.remove_prefix(marker.size());
  if (content.ends_with(marker)) content.remove_suffix(marker.size());
  return std::string(content);
}

std::optional<std::filesystem::path> selection_path() {
  auto dir = store::try_app_data_dir();
  if (!dir) return std::nullopt;
  return *dir / selection_file();
}

// The spoken command, given to the pages as the recording's text; none when it could not be
// transcribed.
std::optional<std::string> hear_command(const AppHandle& app, Session& s) {
  AppState& state = *app.state();
  const std::string model_id = copy_settings_model(state);
  std::string command;
  if (contains(model_id, "eou")) {
    command = utf8::trim(s.live_text());
  } else {
    auto samples = resample_to_16k(*s.samples, s.sample_rate);
    Result<std::string> r = state.transcriber
                                ? state.transcriber->transcribe(app, model_id, samples, 16000)
                                : Result<std::string>(err(not_available("Speech recognition")));
    if (!r) {
      log::error(kTarget, "Command mode: transcription failed: {}", r.error());
      emit_text(app, "recording-stopped", "");
      return std::nullopt;
    }
    command = std::move(*r);
  }
  emit_text(app, "recording-stopped", command);
  return command;
}

// What this command's press wrote into the selection file.
std::string own_selection_file(const Session& s) {
  return std::string(kMarker) + s.selection + kMarker;
}

// The selection waits in the file; this command edits the text copied at its own press even
// when a later press has replaced the file meanwhile.
std::string selected_text(AppState& state, const Session& s,
                          const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  std::optional<std::string> content = read_file(*path);
  if (!content) return {};
  const bool replaced = dstate(state).selection_writes.load() != s.selection_write;
  return replaced && *content != own_selection_file(s) ? s.selection : strip_markers(*content);
}

// The language model edits the selection as the command says; its edit is pasted in its place.
void apply_command(const AppHandle& app, const std::string& selected, const std::string& command) {
  AppState& state = *app.state();
  const std::string llm_id = state.settings.get(&Settings::llm_model_id);
  app.emit("enhancing-started", kNoPayload);
  Result<std::string> r = state.llm
                              ? state.llm->command_mode(AppLlmHost(app), llm_id, selected, command)
                              : Result<std::string>(err(not_available("The language model")));
  if (!r) {
    log::error(kTarget, "Command mode LLM failed: {}", r.error());
    emit_text(app, "enhancing-completed", selected);
    return;
  }
  log::info(kTarget, "Command mode result: {} chars", r->size());
  app.emit("command-mode-result", payload_json(CommandModeResultPayload{selected, command, *r}));
  emit_text(app, "enhancing-completed", *r);
  if (r->empty()) return;
  std::this_thread::sleep_for(timing().before_paste);
  if (auto pasted = paste::paste_text(app, *r)) {
    log::info(kTarget, "Command mode: pasted result");
  } else {
    log::error(kTarget, "Command mode: paste failed: {}", pasted.error());
  }
}

void command_thread(const AppHandle& app, std::shared_ptr<Session> s) {
  join_live_thread(*s);
  std::optional<std::string> command = hear_command(app, *s);
  if (!command) return;
  if (command->empty()) {
    log::info(kTarget, "Command mode: empty command");
    return;
  }
  const auto path = selection_path();
  const std::string selected = selected_text(*app.state(), *s, path);
  if (selected.empty()) {
    log::warn(kTarget, "Command mode: no selected text found");
    return;
  }
  log::info(kTarget, "Command mode: '{}' on {} chars", *command, selected.size());
  apply_command(app, selected, *command);
  // Only this command's own file goes; a later press's file waits for its own command.
  if (read_file(*path) == own_selection_file(*s)) {
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }
}

}  // namespace

void command_pressed(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  {
    std::lock_guard lock(d.control);
    if (recording_owner(*state, d) || d.command != CommandPhase::Idle) return;
    d.command = CommandPhase::Copying;
    d.command_released_early = false;
  }

  auto selection = paste::copy_selection(app);
  std::lock_guard lock(d.control);
  auto give_up = [&] { d.command = CommandPhase::Idle; };
  if (!selection || utf8::trim(*selection).empty()) {
    log::info(kTarget, "Command mode: no text selected");
    return give_up();
  }
  // Let go while the selection was being copied, or a dictation started meanwhile: no command.
  if (d.command_released_early || recording_owner(*state, d)) return give_up();

  auto s = std::make_shared<Session>(d.next_session++, Owner::Command);
  s->selection = *selection;
  if (auto front = app.platform().workspace().frontmost()) s->front_pid = front->pid;
  // Written before the recording starts, so that a release at once finds it.
  if (auto path = selection_path()) {
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    if (out) out << kMarker << *selection << kMarker;
  }
  s->selection_write = ++d.selection_writes;
  auto device = input_device(*state);
  {
    std::lock_guard audio(state->audio_mutex);
    Status started = state->audio ? state->audio->start(app, std::nullopt, device)
                                  : Status(err(not_available("Recording")));
    if (!started) {
      log::error(kTarget, "Command mode: failed to start recording: {}", started.error());
      return give_up();
    }
    d.current = s;
  }
  d.command = CommandPhase::Recording;
  log::info(kTarget, "Command mode: recording voice command (selected {} chars)",
            selection->size());
  ensure_overlay_visible(app);
  app.emit("command-mode-started", kNoPayload);
  app.emit("recording-started", kNoPayload);
  spawn_live_thread(app, s);
}

void command_released(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return;
  DictationState& d = dstate(*state);
  std::lock_guard lock(d.control);
  if (d.command == CommandPhase::Copying) {
    d.command_released_early = true;
    return;
  }
  if (d.command != CommandPhase::Recording) return;
  d.command = CommandPhase::Idle;
  auto s = stop_locked(*state, d, Owner::Command);
  if (s) restore_after_recording(app, d, s.get());
  if (!s || s->samples->empty()) {
    log::warn(kTarget, "Command mode: no audio recorded");
    emit_text(app, "recording-stopped", "");
    return;
  }
  start_detached(app, [app, s] { command_thread(app, s); });
}

}  // namespace dictation
}  // namespace wendro
