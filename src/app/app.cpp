/*
 * Brings the application up and reacts to its window and run events. on_setup() loads the
 * settings, builds the managers and hands them to the app handle, then prepares the windows; once
 * onboarding is complete it also registers the hotkey, starts the text expander and preloads the
 * models on two threads. Each preload is bracketed by a note on disk, so one that took the process
 * down is not repeated at every start. The threads reach the shared state through the app handle.
 */
#include "src/app/app.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/log.h"
#include "base/thread.h"
#include "src/audio/audio.h"
#include "src/dictation/hotkey.h"
#include "src/llm/llm.h"
#include "src/models/models.h"
#include "src/store/modes.h"
#include "src/store/settings.h"
#include "src/store/store_io.h"
#include "src/stt/transcriber.h"
#include "src/text_expander/text_expander.h"
#include "src/tts/tts.h"

namespace wendro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "wendro_lib";

void style_overlay(platform::Shell& shell) {
  if (!shell.has_window("overlay")) return;
  const platform::Rgba clear{0, 0, 0, 0};
  // The page's background is cleared only when the window's own could be; the remaining steps do
  // not depend on either.
  if (shell.set_background_color("overlay", clear))
    ignore_failure(shell.set_webview_background_color("overlay", clear));
  ignore_failure(shell.set_shadow("overlay", false));
  ignore_failure(shell.set_ignore_cursor_events("overlay", true));
  shell.with_native_window("overlay", [&](platform::NativeWindow& w) {
    w.set_background_color(clear);
    w.set_opaque(false);
    w.set_has_shadow(false);
    w.invalidate_shadow();
    // Can join all spaces (1) + transient (8) + full-screen primary (128); screen-saver level.
    w.set_collection_behavior(137);
    w.set_level(1000);
  });
}

void size_overlay(platform::Shell& shell) {
  if (!shell.has_window("overlay")) return;
  // The overlay may have no current monitor to report, so the primary one is asked first; with
  // neither, size and position stay as they are.
  auto monitor = shell.primary_monitor();
  if (!monitor) monitor = shell.current_monitor("overlay");
  if (!monitor) return;
  ignore_failure(shell.set_size("overlay", monitor->size));
  ignore_failure(shell.set_position("overlay", {0, 0}));
  log::info(kTarget, "Overlay sized to {}x{} (fullscreen)", monitor->size.width,
            monitor->size.height);
}

void show_settings_window(platform::Shell& shell) {
  if (!shell.has_window("settings")) return;
  ignore_failure(shell.show("settings"));
  ignore_failure(shell.set_focus("settings"));
  ignore_failure(shell.center("settings"));
}

// What a preload note holds: the model id and the identity of its folder (or file) on disk, so a
// model downloaded anew after the preload that died is preloaded again.
std::string preload_note(const std::string& model_id) {
  std::string note = model_id + "\n";
  auto dir = models::model_dir(model_id);
  struct stat st {};
  // For example, device 2049, inode 77 and a modification time of 12 s and 5 ns give the second
  // line "2049:77:12.5". A model without a readable path gets "-", so its note still differs from
  // the one made after a download.
  if (dir && ::stat(dir->c_str(), &st) == 0) {
    note += fmt::format("{}:{}:{}.{}", st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  } else {
    note += "-";
  }
  return note;
}

// One guarded preload and its log lines, each beginning with `what`.
void preload_logged(std::string_view what, std::string_view kind, const std::string& model_id,
                    const std::function<Status()>& load) {
  Status loaded;
  // `loaded` is set only if the guard lets the load run, so the skipped case must return before
  // reading it.
  if (!guarded_preload(kind, model_id, [&] { loaded = load(); })) {
    log::warn(kTarget,
              "{} skipped for {}: the last one began and never ended (the model loads when it is "
              "first used)",
              what, model_id);
    return;
  }
  if (loaded) {
    log::info(kTarget, "{} complete for {}", what, model_id);
  } else {
    log::warn(kTarget, "{} failed (not downloaded yet?): {}", what, loaded.error());
  }
}

void speech_preload(AppHandle app) {
  AppState* state = app.state();
  if (!state) return;
  const std::string id = state->settings.get(&Settings::active_model_id);
  preload_logged("Startup preload", "speech", id,
                 [&] { return state->transcriber->preload(app, id); });
}

void llm_preload(AppHandle app) {
  AppState* state = app.state();
  if (!state) return;
  const Settings s = state->settings.copy();
  auto mode = modes::get_by_id(s.active_mode_id);
  // With enhancement off, or an unknown mode, the language model is not loaded at startup.
  if (!mode || mode->enhancement == ModeEnhancement::Off) return;
  preload_logged("LLM preload", "llm", s.llm_model_id,
                 [&] { return state->llm->ensure_loaded(AppLlmHost(app), s.llm_model_id); });
}

// An exception leaving a thread's entry function would end the process, so it is stored in the job
// for run_on_big_stack() to rethrow on the calling thread.
void* big_stack_entry(void* arg) {
  auto* job = static_cast<std::pair<const std::function<void()>*, std::exception_ptr>*>(arg);
  try {
    (*job->first)();
  } catch (...) {
    job->second = std::current_exception();
  }
  return nullptr;
}

}  // namespace

// Reads at most 4096 bytes and drops the rest. A shorter file ends the read early, which is no
// failure: gcount() gives the length to keep. An empty file gives "", one that cannot be opened
// gives none.
std::optional<std::string> read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Writes the note, runs the preload, then removes the note. If the process dies in between, the
// note survives and the next call for the same model on the same files returns false without
// running anything. Another model id or changed files make the comparison fail, and the preload
// runs again. Each kind has its own note file, so the speech and llm threads do not disturb each
// other.
bool guarded_preload(std::string_view kind, const std::string& model_id,
                     const std::function<void()>& preload) {
  const fs::path note_path = store::app_data_dir() / fmt::format(".{}-preload", kind);
  const std::string note = preload_note(model_id);
  if (read_small_file(note_path) == note) return false;
  // A note that cannot be written leaves this preload unguarded: it runs all the same.
  if (auto noted = store::write_file(note_path, note); !noted)
    log::warn(kTarget, "Could not note the {} preload in {}: {}", kind, note_path.string(),
              noted.error());
  preload();
  // Also reached when the load reported an error, since it did end; the note marks only a preload
  // that never came back.
  std::error_code ec;
  fs::remove(note_path, ec);
  return true;
}

// Runs `fn` on a thread with an 8 MiB stack and waits for it. False means that the thread could
// not be made and `fn` never ran; what `fn` throws is thrown again here.
bool run_on_big_stack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 8u * 1024 * 1024);
  std::pair<const std::function<void()>*, std::exception_ptr> job{&fn, nullptr};
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, big_stack_entry, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  // Linux refuses thread names longer than 15 characters; this one has 14.
  pthread_setname_np(thread, "context-create");
  // `job` and `fn` are used by the thread through pointers into this call, so it must not return
  // before the join.
  pthread_join(thread, nullptr);
  if (job.second) std::rethrow_exception(job.second);
  return true;
}

void on_setup(const AppHandle& app) {
  auto& shell = app.shell();

  auto state = std::make_unique<AppState>();
  state->settings.load();
  const Settings loaded = state->settings.copy();
  const bool onboarding_complete = loaded.onboarding_complete;

  auto& login = app.platform().launch_at_login();
  // Applied at every start, so the system's login entry follows the saved setting.
  ignore_failure(loaded.auto_start ? login.enable() : login.disable());

  // Every manager, built here once.
  state->audio = std::make_shared<AudioCapture>();
  state->transcriber = std::make_shared<TranscriberManager>();
  state->tts = std::make_shared<TtsManager>();
  state->llm = std::make_shared<LlmManager>();
  state->text_expander = std::make_shared<TextExpander>();
  // `state` is empty after this move, so the managers must be in place before it, and later code
  // goes through app.state().
  app.manage(std::move(state));

  if (onboarding_complete) {
    if (shell.has_window("overlay")) ignore_failure(shell.show("overlay"));
  } else {
    show_settings_window(shell);
  }

  style_overlay(shell);
  size_overlay(shell);

  (void)modes::load();  // writes the built-in modes when modes.json is missing

  if (!onboarding_complete) return;

  if (auto registered = hotkey::register_all(app); !registered) {
    log::error(kTarget, "Failed to register hotkey on startup: {}", registered.error());
    // Nothing else would tell the user that the shortcut does nothing: the settings window opens
    // with the refusal on the shortcut's row.
    show_settings_window(shell);
  }
  AppState* s = app.state();
  s->text_expander->start(app);
  // Done before the threads start, because speech_preload() reads the active model id from these
  // same settings.
  if (auto chosen = models::ensure_active_stt_model(s->settings); !chosen)
    log::error(kTarget, "The speech model chosen could not be saved: {}", chosen.error());

  // `app` is captured by value: the threads can outlive this call and its reference.
  spawn_or_die([app] { speech_preload(app); });
  spawn_or_die([app] { llm_preload(app); });
}

void on_run_event(const AppHandle& app, platform::RunEvent event) {
  if (event != platform::RunEvent::Reopen) return;
  app.shell().show_app();
  show_settings_window(app.shell());
}

// Closing the settings window only hides it, so show_settings_window() can bring the same window
// back on Reopen. Close requests for other windows pass through unchanged.
void on_window_event(const AppHandle& app, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested || event.label != "settings")
    return;
  event.prevent_close();
  ignore_failure(app.shell().hide("settings"));
  app.shell().hide_app();
}

}  // namespace wendro
