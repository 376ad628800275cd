// The handlers of the model catalog, the downloaded models and the active model.
#include "src/commands/commands.h"

#include <fmt/format.h>

#include "src/commands/handler_support.h"
#include "src/models/model_catalog.h"
#include "src/models/models.h"

namespace wendro::commands {

using namespace detail;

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
  return state.setting(&Settings::active_model_id);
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
  auto entry = model_catalog::find_model(state.setting(&Settings::llm_model_id));
  return entry && models::is_model_downloaded(*entry);
}

bool check_tts_ready() {
  for (const auto& entry : model_catalog::get_catalog()) {
    if (entry.family == model_catalog::EngineFamily::Kokoro && models::is_model_downloaded(entry))
      return true;
  }
  return false;
}

}  // namespace wendro::commands
