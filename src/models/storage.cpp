// Where each catalog model lives on disk, whether it is complete, deletion, the sweep of
// unfinished downloads and the choice of a usable speech model.
#include "src/models/models.h"

#include <optional>

#include "base/log.h"
#include "base/utf8.h"
#include "src/models/model_paths.h"
#include "src/app/app_state.h"
#include "src/store/settings.h"
#include "src/store/store_io.h"

namespace wendro::models {

namespace detail {

fs::path dir_of(const ModelDefinition& entry) {
  std::string family(model_catalog::family_word(entry.family));
  std::string prefix = family + "-";
  std::string name = entry.id;
  for (std::size_t pos; (pos = name.find(prefix)) != std::string::npos;)
    name.erase(pos, prefix.size());
  return store::app_data_dir() / "models" / family / name;
}

}  // namespace detail

namespace {

using detail::dir_of;
using detail::kTarget;
using detail::kTempSuffix;

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Every file path an entry puts in its directory: `files`, then the extra files' names.
std::vector<std::string> all_paths(const ModelDefinition& entry) {
  std::vector<std::string> paths = entry.files;
  for (const auto& extra : entry.extra_files) paths.push_back(extra.name);
  return paths;
}

}  // namespace

Result<fs::path> model_dir(std::string_view model_id) {
  auto entry = model_catalog::find_model(model_id);
  if (!entry) return err(fmt::format("Unknown model: {}", model_id));
  return dir_of(*entry);
}

bool is_model_downloaded(const ModelDefinition& entry) {
  auto known = model_catalog::find_model(entry.id);
  if (!known) return false;
  fs::path dir = dir_of(*known);
  for (const auto& path : all_paths(entry)) {
    if (!model_catalog::is_safe_relative_path(path)) return false;
    std::error_code ec;
    if (!fs::exists(dir / path, ec)) return false;
  }
  return true;
}

std::vector<DownloadedModel> list_downloaded() {
  std::vector<DownloadedModel> out;
  for (const auto& entry : model_catalog::get_catalog()) {
    if (!is_model_downloaded(entry)) continue;
    fs::path dir = dir_of(entry);
    std::uint64_t total = 0;
    for (const auto& file : entry.files) {
      std::error_code ec;
      auto size = fs::file_size(dir / file, ec);
      if (!ec) total += size;
    }
    out.push_back({entry.id, total});
  }
  return out;
}

namespace {

// A name that can only be one folder inside the "unknown" family: not empty, not "." or "..", and
// without a separator (or a NUL, which would cut the path short).
bool plain_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

bool lies_in(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return false;
  return true;
}

}  // namespace

Status delete_model(std::string_view model_id) {
  const fs::path data = store::app_data_dir();
  fs::path dir;
  if (auto entry = model_catalog::find_model(model_id)) {
    dir = dir_of(*entry);
  } else if (plain_name(model_id)) {
    dir = data / "models" / "unknown" / fs::path(std::string(model_id));
  } else {
    return {};  // names no folder of a model: nothing to remove
  }
  std::error_code ec;
  auto st = fs::symlink_status(dir, ec);
  if (ec || !fs::exists(st)) return {};

  // The folders between the data folder and the model's own are resolved first: through a family
  // folder that links elsewhere, the model's path names a folder of someone else's files.
  const fs::path base = fs::weakly_canonical(data, ec);
  fs::path parent = ec ? fs::path() : fs::canonical(dir.parent_path(), ec);
  if (ec || !lies_in(parent, base)) {
    fs::path link = data;
    for (const auto& part : dir.parent_path().lexically_relative(data)) {
      link /= part;
      if (fs::is_symlink(fs::symlink_status(link, ec))) break;
    }
    return err(fmt::format("Failed to delete model: {} leads to {}, outside {}; nothing was removed",
                           link.string(), parent.string(), data.string()));
  }
  // The model's own folder may be a link: remove_all removes the link and never descends into it.
  fs::remove_all(parent / dir.filename(), ec);
  if (ec) return err(fmt::format("Failed to delete model: {}", os_error_text(ec)));
  return {};
}

void cleanup_temp_files(const fs::path& directory) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(directory, ec))) return;
  fs::directory_iterator it(directory, ec);
  if (ec) return;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::path& path = it->path();
    std::error_code sec;
    auto st = it->symlink_status(sec);
    if (sec) continue;
    if (fs::is_directory(st)) {
      cleanup_temp_files(path);
      continue;
    }
    const std::string& text = path.native();
    if (!utf8::valid(text) || !ends_with(text, kTempSuffix)) continue;
    log::info(kTarget, "Cleaning up incomplete download: {}", text);
    std::error_code rec;
    fs::remove(path, rec);
  }
}

Result<std::string> ensure_active_stt_model(SettingsOwner& settings) {
  auto catalog = model_catalog::get_catalog();
  const std::string current = settings.get(&Settings::active_model_id);

  // Only a speech family is ever handed to dictation, even when the setting names another model.
  auto usable = [](const ModelDefinition& m) {
    return model_catalog::is_speech_family(m.family) && is_model_downloaded(m);
  };
  const ModelDefinition* current_entry = nullptr;
  for (const auto& m : catalog) {
    if (m.id == current) {
      current_entry = &m;
      break;
    }
  }
  if (current_entry && usable(*current_entry)) return current;

  const ModelDefinition* chosen = nullptr;
  for (const auto& m : catalog) {
    if (!usable(m)) continue;
    if (m.recommended) {
      chosen = &m;
      break;
    }
    if (!chosen) chosen = &m;
  }

  if (!chosen) {
    if (current_entry && model_catalog::is_speech_family(current_entry->family)) {
      log::warn(kTarget, "ensure_active_stt_model: no STT models downloaded, keeping '{}'",
                current);
      return current;
    }
    // Nothing to switch to, and the setting is not a speech model: name the recommended speech
    // model, so dictation reports that it is missing rather than loading a voice or language model.
    std::string fallback;
    for (const auto& m : catalog) {
      if (!model_catalog::is_speech_family(m.family)) continue;
      if (m.recommended) {
        fallback = m.id;
        break;
      }
      if (fallback.empty()) fallback = m.id;
    }
    log::warn(kTarget,
              "ensure_active_stt_model: no STT models downloaded and '{}' is not a speech model, "
              "using '{}'",
              current, fallback);
    return fallback;
  }

  log::info(kTarget, "ensure_active_stt_model: '{}' not available, auto-switching to '{}'", current,
            chosen->id);
  if (auto saved = settings.update([&](Settings& s) { s.active_model_id = chosen->id; }); !saved)
    return Error{saved.error()};
  return chosen->id;
}
}  // namespace wendro::models
