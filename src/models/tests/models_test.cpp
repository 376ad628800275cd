// Model storage: directories, the downloaded test, deletion, the sweep and the speech-model choice.
#include "src/models/models.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/log.h"
#include "src/app/app_state.h"
#include "src/store/settings.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::read_file;
using wendro::testing::log_text;
using wendro::testing::TempHome;
using wendro::testing::write_file;

namespace {

// Lines of the log file that contain `needle`.
int lines_in_log_with(std::string_view needle) {
  std::istringstream in(log_text());
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(needle) != std::string::npos;
  return n;
}

fs::path dir_of(std::string_view id) { return models::model_dir(id).value(); }

// Writes every file of a catalog model, each holding `content`.
void install(std::string_view id, std::string_view content = "data") {
  auto entry = model_catalog::find_model(id).value();
  for (const auto& f : entry.files) write_file(dir_of(id) / f, content);
  for (const auto& e : entry.extra_files) write_file(dir_of(id) / e.name, content);
}

class ModelStorage : public ::testing::Test {
 protected:
  void SetUp() override { log::init(home.log_dir()); }
  TempHome home;
};

}  // namespace

TEST_F(ModelStorage, ModelDirLayout) {
  const std::pair<const char*, const char*> cases[] = {
      {"parakeet-tdt-0.6b-v3", "models/parakeet/tdt-0.6b-v3"},
      {"parakeet-eou-120m", "models/parakeet/eou-120m"},
      {"whisper-tiny", "models/whisper/tiny"},
      {"whisper-small", "models/whisper/small"},
      {"whisper-large-v3-turbo", "models/whisper/large-v3-turbo"},
      {"kokoro-v1-0-q8f16", "models/kokoro/v1-0-q8f16"},
      {"llm-qwen3-4b", "models/llm/qwen3-4b"},
  };
  for (const auto& [id, rel] : cases) {
    auto dir = models::model_dir(id);
    ASSERT_TRUE(dir.ok()) << id;
    EXPECT_EQ(*dir, home.data_dir() / rel);
    EXPECT_FALSE(fs::exists(*dir));  // computed, not created
  }
}

TEST_F(ModelStorage, IdsOutsideTheCatalogNeverBecomePaths) {
  const std::string ids[] = {"",
                             "unknown-model",
                             "..",
                             ".",
                             "../../etc",
                             "whisper-tiny/../../..",
                             "whisper-tiny/x",
                             "a\\b",
                             std::string("whisper-tiny\0x", 14),
                             "WHISPER-TINY",
                             " whisper-tiny"};
  for (const auto& id : ids) {
    auto dir = models::model_dir(id);
    ASSERT_FALSE(dir.ok()) << id;
    EXPECT_EQ(dir.error(), "Unknown model: " + id);
  }
}

TEST_F(ModelStorage, DownloadedWhenEveryFileIsPresent) {
  auto catalog = model_catalog::get_catalog();
  auto find = [&](std::string_view id) { return *model_catalog::find_model(id); };
  EXPECT_TRUE(models::list_downloaded().empty());

  // Parakeet TDT without vocab.txt is incomplete; a .downloading file stands in for nothing.
  auto tdt = find("parakeet-tdt-0.6b-v3");
  for (const auto& f : tdt.files)
    if (f != "vocab.txt") write_file(dir_of(tdt.id) / f, "12345");
  write_file(dir_of(tdt.id) / "vocab.txt.downloading");
  EXPECT_FALSE(models::is_model_downloaded(tdt));

  // Kokoro with its eight files but without the dictionary is incomplete; with it the size
  // still leaves the dictionary out.
  auto kokoro = find("kokoro-v1-0-q8f16");
  for (const auto& f : kokoro.files) write_file(dir_of(kokoro.id) / f, "abc");
  EXPECT_FALSE(models::is_model_downloaded(kokoro));
  write_file(dir_of(kokoro.id) / "cmudict-0.7b", std::string(1000, 'd'));
  EXPECT_TRUE(models::is_model_downloaded(kokoro));

  // An empty file is present; a directory of the file's name counts; a dangling link does not.
  write_file(dir_of("whisper-tiny") / "ggml-tiny.bin", "");
  fs::create_directories(dir_of("whisper-small") / "ggml-small.bin");
  fs::create_directories(dir_of("whisper-large-v3-turbo"));
  fs::create_symlink(home.root() / "nowhere",
                     dir_of("whisper-large-v3-turbo") / "ggml-large-v3-turbo.bin");
  EXPECT_FALSE(models::is_model_downloaded(find("whisper-large-v3-turbo")));

  // A link to a real file counts, with the target's size.
  write_file(home.root() / "elsewhere" / "model.gguf", "0123456789");
  fs::create_directories(dir_of("llm-qwen3-4b"));
  fs::create_symlink(home.root() / "elsewhere" / "model.gguf",
                     dir_of("llm-qwen3-4b") / "Qwen3-4B-Q4_K_M.gguf");

  std::vector<models::DownloadedModel> expected = {
      {"whisper-tiny", 0}, {"whisper-small", 0}, {"kokoro-v1-0-q8f16", 24}, {"llm-qwen3-4b", 10}};
  EXPECT_EQ(models::list_downloaded(), expected);

  write_file(dir_of(tdt.id) / "vocab.txt", "1");
  expected.insert(expected.begin(), {"parakeet-tdt-0.6b-v3", 16});
  EXPECT_EQ(models::list_downloaded(), expected);
}

TEST_F(ModelStorage, DeleteRemovesTheModelDirectory) {
  install("whisper-small");
  install("whisper-tiny");
  EXPECT_TRUE(models::delete_model("whisper-small").ok());
  EXPECT_FALSE(fs::exists(dir_of("whisper-small")));
  EXPECT_TRUE(fs::exists(dir_of("whisper-tiny") / "ggml-tiny.bin"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "models" / "whisper"));
  // Nothing there: success, nothing done.
  EXPECT_TRUE(models::delete_model("whisper-small").ok());
  EXPECT_TRUE(models::delete_model("llm-qwen3-4b").ok());
}

TEST_F(ModelStorage, DeleteGuard) {
  // Data that a traversal through the id or through a link inside the model would reach.
  write_file(home.data_dir() / "settings.json", "{}");
  write_file(home.data_dir() / "models" / "unknown" / "keep" / "keep.bin");
  write_file(home.root() / "outside" / "keep.txt");
  install("kokoro-v1-0-q8f16");
  fs::create_directory_symlink(home.root() / "outside", dir_of("kokoro-v1-0-q8f16") / "linked");

  // No plain name: nothing is removed, and that is a success.
  for (const std::string& id : std::vector<std::string>{
           "", "..", ".", "../..", "../../..", "kokoro-v1-0-q8f16/..", "a/b", "a\\b",
           "unknown/keep", std::string("keep\0/..", 7)}) {
    auto st = models::delete_model(id);
    EXPECT_TRUE(st.ok()) << id << ": " << (st.ok() ? "" : st.error());
  }
  EXPECT_TRUE(fs::exists(home.data_dir() / "settings.json"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "models" / "unknown" / "keep" / "keep.bin"));
  EXPECT_TRUE(fs::exists(dir_of("kokoro-v1-0-q8f16") / "cmudict-0.7b"));

  // A plain name outside the catalog is the folder of that name under "unknown", and only that.
  write_file(home.data_dir() / "models" / "unknown" / "victim" / "model.bin");
  write_file(home.data_dir() / "models" / "unknown" / "victim2" / "model.bin");
  ASSERT_TRUE(models::delete_model("victim").ok());
  EXPECT_FALSE(fs::exists(home.data_dir() / "models" / "unknown" / "victim"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "models" / "unknown" / "victim2" / "model.bin"));
  EXPECT_TRUE(fs::exists(home.data_dir() / "models" / "unknown" / "keep" / "keep.bin"));
  EXPECT_TRUE(models::delete_model("never-downloaded").ok());

  // Deleting the model removes the link, not what it points to.
  ASSERT_TRUE(models::delete_model("kokoro-v1-0-q8f16").ok());
  EXPECT_FALSE(fs::exists(dir_of("kokoro-v1-0-q8f16")));
  EXPECT_TRUE(fs::exists(home.root() / "outside" / "keep.txt"));
}

// models/whisper linked to another folder: deleting whisper-tiny removed <that folder>/tiny and
// everything in it. A family folder (or "models" itself) that leads outside the data folder is
// refused, naming the link, and nothing is removed; one that stays inside it is followed, and a
// model folder that is itself a link is removed as a link.
TEST_F(ModelStorage, DeleteThroughALinkedFolderOnTheWayRemovesNothingOutside) {
  const fs::path other = home.root() / "other";
  write_file(other / "tiny" / "ggml-tiny.bin");
  write_file(other / "tiny" / "notes.txt");
  write_file(other / "victim" / "keep.txt");
  struct Case {
    fs::path link;  // made a link to `other`
    std::string id;
  };
  const Case cases[] = {
      {home.data_dir() / "models", "whisper-tiny"},  // first: "models" does not exist yet
      {home.data_dir() / "models" / "whisper", "whisper-tiny"},
      {home.data_dir() / "models" / "unknown", "victim"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link.string());
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(c.link.filename() == "models" ? home.root() : other, c.link);
    if (c.link.filename() == "models") {
      write_file(home.root() / "whisper" / "tiny" / "keep.txt");
    }
    auto st = models::delete_model(c.id);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().rfind("Failed to delete model: " + c.link.string() + " leads to ", 0), 0u)
        << st.error();
    EXPECT_TRUE(fs::exists(other / "tiny" / "ggml-tiny.bin"));
    EXPECT_TRUE(fs::exists(other / "tiny" / "notes.txt"));
    EXPECT_TRUE(fs::exists(other / "victim" / "keep.txt"));
    EXPECT_TRUE(fs::exists(home.root() / "whisper" / "tiny" / "keep.txt") ||
                c.link.filename() != "models");
    fs::remove(c.link);
  }

  // A family folder linked within the data folder is followed.
  write_file(home.data_dir() / "moved" / "tiny" / "ggml-tiny.bin");
  fs::create_directory_symlink(home.data_dir() / "moved", home.data_dir() / "models" / "whisper");
  ASSERT_TRUE(models::delete_model("whisper-tiny").ok());
  EXPECT_FALSE(fs::exists(home.data_dir() / "moved" / "tiny"));
  fs::remove(home.data_dir() / "models" / "whisper");

  // The model's own folder a link to elsewhere: the link goes, its target stays.
  fs::create_directories(home.data_dir() / "models" / "whisper");
  fs::create_directory_symlink(other / "tiny", dir_of("whisper-tiny"));
  ASSERT_TRUE(models::delete_model("whisper-tiny").ok());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_of("whisper-tiny"))));
  EXPECT_TRUE(fs::exists(other / "tiny" / "notes.txt"));
}

TEST_F(ModelStorage, SweepRemovesOnlyUnfinishedDownloads) {
  fs::path dir = dir_of("kokoro-v1-0-q8f16");
  write_file(dir / "onnx" / "deep" / "model.onnx.downloading");
  write_file(dir / "tokenizer.json");
  write_file(dir / "voices" / "af.downloading.bin");
  write_file(dir / "voices" / "downloading");
  // A link to a folder elsewhere is not followed, and a name that is not UTF-8 is left alone.
  write_file(home.root() / "outside" / "other.downloading");
  fs::create_directory_symlink(home.root() / "outside", dir / "linked");
  write_file(dir / "bad\xff.downloading");

  models::cleanup_temp_files(dir);

  EXPECT_FALSE(fs::exists(dir / "onnx" / "deep" / "model.onnx.downloading"));
  EXPECT_TRUE(fs::exists(dir / "onnx" / "deep"));
  EXPECT_TRUE(fs::exists(dir / "tokenizer.json"));
  EXPECT_TRUE(fs::exists(dir / "voices" / "af.downloading.bin"));
  EXPECT_TRUE(fs::exists(dir / "voices" / "downloading"));
  EXPECT_TRUE(fs::exists(home.root() / "outside" / "other.downloading"));
  EXPECT_TRUE(fs::exists(dir / "bad\xff.downloading"));
  EXPECT_EQ(lines_in_log_with("Cleaning up incomplete download: "), 1);
  EXPECT_EQ(lines_in_log_with("[wendro_lib::models][INFO] Cleaning up incomplete download: " +
                           (dir / "onnx" / "deep" / "model.onnx.downloading").string()),
            1);

  // A missing folder, or a link given as the folder, is left alone.
  models::cleanup_temp_files(home.root() / "missing");
  fs::create_directory_symlink(home.root() / "outside", home.root() / "link-to-outside");
  models::cleanup_temp_files(home.root() / "link-to-outside");
  EXPECT_TRUE(fs::exists(home.root() / "outside" / "other.downloading"));
}

// ---- ensure_active_stt_model ----

namespace {

// The settings of a running application whose settings.json holds `s`.
void hold(SettingsOwner& owner, const Settings& s) {
  ASSERT_TRUE(settings::save(s).ok());
  owner.load();
}

struct ChoiceCase {
  const char* name;
  const char* active;
  std::vector<const char*> present;
  const char* expected;
  bool saved;  // settings.json written with the new id
};

}  // namespace

TEST_F(ModelStorage, EnsureActiveSttModelChoices) {
  const ChoiceCase cases[] = {
      {"active present",
       "whisper-small",
       {"whisper-small", "parakeet-tdt-0.6b-v3"},
       "whisper-small",
       false},
      {"recommended first",
       "whisper-small",
       {"whisper-tiny", "parakeet-tdt-0.6b-v3"},
       "parakeet-tdt-0.6b-v3",
       true},
      {"first in catalog order",
       "parakeet-tdt-0.6b-v3",
       {"whisper-small", "whisper-tiny"},
       "whisper-tiny",
       true},
      {"eou before whisper",
       "whisper-tiny",
       {"whisper-large-v3-turbo", "parakeet-eou-120m"},
       "parakeet-eou-120m",
       true},
      {"unknown id replaced", "no-such-model", {"whisper-small"}, "whisper-small", true},
      // A voice or language model is never used for dictation, even when present.
      {"kokoro replaced",
       "kokoro-v1-0-q8f16",
       {"kokoro-v1-0-q8f16", "whisper-tiny"},
       "whisper-tiny",
       true},
      {"llm replaced",
       "llm-qwen3-4b",
       {"llm-qwen3-4b", "whisper-large-v3-turbo"},
       "whisper-large-v3-turbo",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempHome local;
    for (const char* id : c.present) install(id);
    SettingsOwner owner;
    Settings s;
    s.active_model_id = c.active;
    s.language = "de";
    hold(owner, s);
    EXPECT_EQ(models::ensure_active_stt_model(owner).value(), c.expected);
    EXPECT_EQ(owner.get(&Settings::active_model_id), c.saved ? c.expected : c.active);
    auto stored = settings::load();
    EXPECT_EQ(stored.active_model_id, c.saved ? c.expected : c.active);
    EXPECT_EQ(stored.language, "de");  // the rest of the settings written as they were
  }
}

TEST_F(ModelStorage, EnsureActiveSttModelLogLines) {
  install("whisper-tiny");
  install("whisper-small");
  SettingsOwner owner;  // "parakeet-tdt-0.6b-v3", not present
  EXPECT_EQ(models::ensure_active_stt_model(owner).value(), "whisper-tiny");
  EXPECT_EQ(
      lines_in_log_with("[wendro_lib::models][INFO] ensure_active_stt_model: "
                     "'parakeet-tdt-0.6b-v3' not available, auto-switching to 'whisper-tiny'"),
      1);
}

TEST_F(ModelStorage, EnsureActiveSttModelWithNoSpeechModel) {
  install("kokoro-v1-0-q8f16");
  SettingsOwner owner;
  Settings s;
  s.active_model_id = "whisper-small";
  hold(owner, s);
  const std::string file = read_file(settings::settings_path());
  EXPECT_EQ(models::ensure_active_stt_model(owner).value(), "whisper-small");
  EXPECT_EQ(lines_in_log_with("[wendro_lib::models][WARN] ensure_active_stt_model: no STT models "
                           "downloaded, keeping 'whisper-small'"),
            1);
  EXPECT_EQ(owner.get(&Settings::active_model_id), "whisper-small");
  EXPECT_EQ(read_file(settings::settings_path()), file);

  // Not a speech model: the recommended speech model is named (and reported missing later), the
  // setting is left as it is.
  s.active_model_id = "kokoro-v1-0-q8f16";
  hold(owner, s);
  const std::string kokoro_file = read_file(settings::settings_path());
  EXPECT_EQ(models::ensure_active_stt_model(owner).value(), "parakeet-tdt-0.6b-v3");
  EXPECT_EQ(owner.get(&Settings::active_model_id), "kokoro-v1-0-q8f16");
  EXPECT_EQ(read_file(settings::settings_path()), kokoro_file);
  EXPECT_EQ(lines_in_log_with("[WARN] ensure_active_stt_model:"), 2);
}

// The switch is made in memory, and the failed write is the caller's to report.
TEST_F(ModelStorage, EnsureActiveSttModelKeepsTheSwitchWhenTheWriteFails) {
  install("whisper-tiny");
  // A directory where settings.json belongs makes the write fail.
  fs::create_directories(settings::settings_path());
  SettingsOwner owner;
  owner.load();
  auto chosen = models::ensure_active_stt_model(owner);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "Is a directory (os error 21)");
  EXPECT_EQ(owner.get(&Settings::active_model_id), "whisper-tiny");
  EXPECT_TRUE(fs::is_directory(settings::settings_path()));
}
