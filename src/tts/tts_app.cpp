/*
 * Connects the speech manager to the running application: a host object answers its questions by
 * passing them on to the model folders, the settings, the event broadcast and the platform's audio
 * output. It holds the application handle by value, so a thread that keeps the host does not
 * depend on the caller's handle.
 */
#include "src/tts/tts_app.h"

#include "src/app/app_state.h"
#include "src/models/models.h"
#include "src/tts/tts.h"
#include "src/tts/voices.h"

namespace wendro {
namespace {

class AppTtsHost : public TtsHost {
 public:
  explicit AppTtsHost(AppHandle app) : app_(std::move(app)) {}
  Result<std::filesystem::path> model_dir(const std::string& model_id) const override {
    return models::model_dir(model_id);
  }
  std::optional<std::uint64_t> idle_unload_secs() const override {
    // Looked up on every call, because the state may not be there yet when the host is made.
    AppState* state = app_.state();
    if (!state) return std::nullopt;
    return state->settings.get(&Settings::idle_unload_secs);
  }
  void emit(std::string_view event, std::string payload_json) const override {
    app_.emit(event, std::move(payload_json));
  }
  platform::AudioOutput& audio_output() const override { return app_.platform().audio_output(); }

 private:
  AppHandle app_;
};

// The voices are always those of the catalog's Kokoro model, whatever `ttsModelId` says.
constexpr const char* kVoiceModelId = "kokoro-v1-0-q8f16";

}  // namespace

std::shared_ptr<const TtsHost> tts_host(const AppHandle& app) {
  return std::make_shared<AppTtsHost>(app);
}

std::vector<tts::VoiceInfo> tts::get_available_voices(const AppHandle&) {
  auto dir = models::model_dir(kVoiceModelId);
  // A failed lookup is not reported; the caller gets the built-in list instead.
  if (!dir) return get_default_voice_list();
  return voices_in(*dir / "voices");
}

}  // namespace wendro
