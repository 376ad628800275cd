// The handlers of the downloaded models, the active model and speech-output readiness.
#include "src/commands/commands.h"

#include <fmt/format.h>

#include "src/commands/handler_support.h"
#include "src/models/model_catalog.h"
#include "src/models/models.h"

namespace wendro::commands {

using namespace detail;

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

// Refuses only a model the catalog knows and whose files are incomplete. An id outside the
// catalog, such as "my-own-model", is saved without a check.
Status set_active_model(AppState& state, const std::string& model_id) {
  if (auto entry = model_catalog::find_model(model_id);
      entry && !models::is_model_downloaded(*entry)) {
    return err(fmt::format("Model '{}' is not fully downloaded yet", model_id));
  }
  return state.settings.update([&](Settings& s) { s.active_model_id = model_id; });
}

// Goes by the files on disk: one downloaded Kokoro entry is enough, whatever model the settings
// name. An empty or partly downloaded set gives false.
bool check_tts_ready() {
  for (const auto& entry : model_catalog::get_catalog()) {
    if (entry.family == model_catalog::EngineFamily::Kokoro && models::is_model_downloaded(entry))
      return true;
  }
  return false;
}

}  // namespace wendro::commands
