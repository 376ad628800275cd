#include "src/stt/transcriber.h"

#include <whisper.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/regular_file.h"
#include "base/thread.h"
#include "base/utf8.h"
#include "corvane/corvane.h"
#include "src/models/idle_unloader.h"
#include "src/models/models.h"
#include "src/store/settings.h"

namespace wendro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "wendro_lib::transcriber";

// The streaming dictation loop feeds chunks of this size; pre-warming uses the same.
constexpr size_t kEouChunk = 2560;
constexpr int kEouWarmChunks = 8;

bool is_indic_combining(char32_t c) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kRanges[] = {
      {0x0900, 0x0903}, {0x093A, 0x094F}, {0x0951, 0x0957},  // Devanagari
      {0x0981, 0x0983}, {0x09BC, 0x09CD},                    // Bengali
      {0x0A01, 0x0A03}, {0x0A3C, 0x0A4D},                    // Gurmukhi
      {0x0A81, 0x0A83}, {0x0ABC, 0x0ACD},                    // Gujarati
      {0x0B01, 0x0B03}, {0x0B3C, 0x0B4D},                    // Oriya
  };
  for (const Range& r : kRanges)
    if (c >= r.lo && c <= r.hi) return true;
  return false;
}

// ---- settings of the moment

std::uint64_t current_idle_unload_secs(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return Settings{}.idle_unload_secs;
  return state->settings.get(&Settings::idle_unload_secs);
}

std::string current_language(const AppHandle& app) {
  AppState* state = app.state();
  if (!state) return Settings{}.language;
  return state->settings.get(&Settings::language);
}

std::string path_text(const fs::path& p) { return utf8::lossy(p.native()); }

// ---- Whisper model files

// The eleven integers at the head of a ggml Whisper file, in file order.
struct WhisperHeader {
  std::int32_t n_vocab, n_audio_ctx, n_audio_state, n_audio_head, n_audio_layer, n_text_ctx,
      n_text_state, n_text_head, n_text_layer, n_mels, ftype;
};

// whisper.cpp sizes its buffers and graphs from the header before it looks at a single tensor, so
// a damaged value (a head count of 0, a width of 2^31-1) ends the process in an assertion or a
// division by zero instead of failing the load. Each value must be positive and no larger than
// the largest Whisper model uses (large: 1280 wide, 20 heads, 32 layers, 128 mel bands; the
// vocabulary is one of the three sizes whisper.cpp places its special tokens by), and each head
// count must divide its width.
Status check_whisper_header(const WhisperHeader& h) {
  struct Bound {
    const char* name;
    std::int32_t value, lo, hi;
  };
  const Bound bounds[] = {
      {"n_vocab", h.n_vocab, 51864, 51866},
      {"n_audio_ctx", h.n_audio_ctx, 1, 1500},
      {"n_audio_state", h.n_audio_state, 1, 1280},
      {"n_audio_head", h.n_audio_head, 1, 20},
      {"n_audio_layer", h.n_audio_layer, 1, 32},
      {"n_text_ctx", h.n_text_ctx, 1, 448},
      {"n_text_state", h.n_text_state, 1, 1280},
      {"n_text_head", h.n_text_head, 1, 20},
      {"n_text_layer", h.n_text_layer, 1, 32},
      {"n_mels", h.n_mels, 1, 128},
  };
  for (const Bound& b : bounds) {
    if (b.value < b.lo || b.value > b.hi)
      return err(fmt::format("the model file's header is damaged ({} is {}, not {} to {})",
                             b.name, b.value, b.lo, b.hi));
  }
  if (h.n_audio_state % h.n_audio_head != 0)
    return err(fmt::format("the model file's header is damaged (n_audio_head {} does not divide "
                           "n_audio_state {})",
                           h.n_audio_head, h.n_audio_state));
  if (h.n_text_state % h.n_text_head != 0)
    return err(fmt::format("the model file's header is damaged (n_text_head {} does not divide "
                           "n_text_state {})",
                           h.n_text_head, h.n_text_state));
  // The decoder's cross-attention reads the encoder's output with its own width.
  if (h.n_audio_state != h.n_text_state)
    return err(fmt::format("the model file's header is damaged (n_audio_state {} differs from "
                           "n_text_state {})",
                           h.n_audio_state, h.n_text_state));
  // The file type: the quantisation version times 1000 plus a ggml file type. ggml asserts on a
  // type it does not know.
  const std::int32_t version = h.ftype / GGML_QNT_VERSION_FACTOR;
  const std::int32_t type = h.ftype % GGML_QNT_VERSION_FACTOR;
  const bool known_type = (type >= GGML_FTYPE_ALL_F32 && type <= GGML_FTYPE_MOSTLY_Q4_1_SOME_F16) ||
                          (type >= GGML_FTYPE_MOSTLY_Q8_0 && type <= GGML_FTYPE_MOSTLY_BF16);
  if (h.ftype < 0 || version > GGML_QNT_VERSION || !known_type)
    return err(fmt::format("the model file's header is damaged (ftype is {})", h.ftype));
  return {};
}

using Shape = std::array<std::int64_t, 4>;  // innermost dimension first, padded with 1

// Every tensor whisper.cpp reads from a file with this header, with its shape. It wants exactly
// these: an unknown, missing or mis-shaped tensor fails its load too, but only after it has sized
// everything from the header.
std::map<std::string, Shape, std::less<>> whisper_tensor_shapes(const WhisperHeader& h) {
  const std::int64_t d = h.n_audio_state;  // equal to n_text_state (checked above)
  std::map<std::string, Shape, std::less<>> shapes;
  const Shape vec{d, 1, 1, 1}, mat{d, d, 1, 1};
  const auto block = [&](const std::string& p, bool cross) {
    for (const char* attn : {"attn", "cross_attn"}) {
      if (std::string_view(attn) == "cross_attn" && !cross) continue;
      const std::string a = p + attn;
      shapes[a + "_ln.weight"] = vec;
      shapes[a + "_ln.bias"] = vec;
      shapes[a + ".query.weight"] = mat;
      shapes[a + ".query.bias"] = vec;
      shapes[a + ".key.weight"] = mat;
      shapes[a + ".value.weight"] = mat;
      shapes[a + ".value.bias"] = vec;
      shapes[a + ".out.weight"] = mat;
      shapes[a + ".out.bias"] = vec;
    }
    shapes[p + "mlp_ln.weight"] = vec;
    shapes[p + "mlp_ln.bias"] = vec;
    shapes[p + "mlp.0.weight"] = {d, 4 * d, 1, 1};
    shapes[p + "mlp.0.bias"] = {4 * d, 1, 1, 1};
    shapes[p + "mlp.2.weight"] = {4 * d, d, 1, 1};
    shapes[p + "mlp.2.bias"] = vec;
  };
  shapes["encoder.positional_embedding"] = {d, h.n_audio_ctx, 1, 1};
  shapes["encoder.conv1.weight"] = {3, h.n_mels, d, 1};
  shapes["encoder.conv1.bias"] = {1, d, 1, 1};
  shapes["encoder.conv2.weight"] = {3, d, d, 1};
  shapes["encoder.conv2.bias"] = {1, d, 1, 1};
  for (int i = 0; i < h.n_audio_layer; ++i) block(fmt::format("encoder.blocks.{}.", i), false);
  shapes["encoder.ln_post.weight"] = vec;
  shapes["encoder.ln_post.bias"] = vec;
  shapes["decoder.positional_embedding"] = {d, h.n_text_ctx, 1, 1};
  shapes["decoder.token_embedding.weight"] = {d, h.n_vocab, 1, 1};
  for (int i = 0; i < h.n_text_layer; ++i) block(fmt::format("decoder.blocks.{}.", i), true);
  shapes["decoder.ln.weight"] = vec;
  shapes["decoder.ln.bias"] = vec;
  return shapes;
}

std::string shape_text(const Shape& s, int n_dims) {
  std::string out = "[";
  for (int i = 0; i < n_dims; ++i) out += fmt::format("{}{}", i ? ", " : "", s[size_t(i)]);
  return out + "]";
}

// A model file read front to back, never past its end.
class ModelFileCursor {
 public:
  ModelFileCursor(std::ifstream& in, std::uint64_t size) : in_(in), size_(size) {}

  bool read_i32(std::int32_t& v) {
    if (size_ - pos_ < 4) return false;
    in_.read(reinterpret_cast<char*>(&v), 4);
    if (!in_) return false;
    pos_ += 4;
    return true;
  }
  bool read_text(std::string& text, std::uint64_t n) {
    if (size_ - pos_ < n) return false;
    text.assign(static_cast<size_t>(n), '\0');
    in_.read(text.data(), static_cast<std::streamsize>(n));
    if (!in_) return false;
    pos_ += n;
    return true;
  }
  bool skip(std::uint64_t n) {
    if (size_ - pos_ < n) return false;
    pos_ += n;
    in_.seekg(static_cast<std::streamoff>(pos_));
    return static_cast<bool>(in_);
  }
  bool at_end() const { return pos_ >= size_; }

 private:
  std::ifstream& in_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
};

Error incomplete(std::string_view where) {
  return err(fmt::format("the model file is incomplete (it ends in its {})", where));
}

// The magic number and the eleven header integers, checked.
Result<WhisperHeader> read_whisper_header(ModelFileCursor& in) {
  std::int32_t magic = 0;
  if (!in.read_i32(magic)) return incomplete("header");
  if (static_cast<std::uint32_t>(magic) != 0x67676d6c) return err("not a ggml Whisper model file");
  WhisperHeader h{};
  for (std::int32_t* field : {&h.n_vocab, &h.n_audio_ctx, &h.n_audio_state, &h.n_audio_head,
                              &h.n_audio_layer, &h.n_text_ctx, &h.n_text_state, &h.n_text_head,
                              &h.n_text_layer, &h.n_mels, &h.ftype}) {
    if (!in.read_i32(*field)) return incomplete("header");
  }
  if (auto header = check_whisper_header(h); !header) return Error{header.error()};
  return h;
}

// The mel filter bank: one row of the 201 bins of a 400-point spectrum per mel band.
Status skip_mel_filters(ModelFileCursor& in, const WhisperHeader& h) {
  std::int32_t n_mel = 0, n_fft = 0;
  if (!in.read_i32(n_mel) || !in.read_i32(n_fft)) return incomplete("mel filters");
  if (n_mel < 0 || n_fft < 0) return err("not a ggml Whisper model file");
  if (!in.skip(std::uint64_t(n_mel) * std::uint64_t(n_fft) * 4)) return incomplete("mel filters");
  if (n_mel != h.n_mels || n_fft != 201)
    return err(fmt::format("the model file's mel filters are {} x {}, not {} x 201", n_mel, n_fft,
                           h.n_mels));
  return {};
}

Status skip_vocabulary(ModelFileCursor& in, const WhisperHeader& h) {
  std::int32_t n_vocab = 0;
  if (!in.read_i32(n_vocab)) return incomplete("vocabulary");
  if (n_vocab < 0) return err("not a ggml Whisper model file");
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::int32_t len = 0;
    if (!in.read_i32(len) || !in.skip(static_cast<std::uint32_t>(len)))
      return incomplete("vocabulary");
  }
  if (n_vocab > h.n_vocab)
    return err(fmt::format("the model file's vocabulary holds {} tokens, more than its header's {}",
                           n_vocab, h.n_vocab));
  return {};
}

// One tensor's head (dimensions, name, type), checked against what the header leaves `expected`
// (the tensor found is taken out of it), and its data skipped.
Status skip_tensor(ModelFileCursor& in, std::map<std::string, Shape, std::less<>>& expected,
                   std::set<std::string>& seen) {
  std::int32_t n_dims = 0, name_len = 0, ttype = 0;
  if (!in.read_i32(n_dims) || !in.read_i32(name_len) || !in.read_i32(ttype))
    return incomplete("weights");
  if (n_dims < 1 || n_dims > 4 || name_len <= 0) return err("not a ggml Whisper model file");
  Shape shape{1, 1, 1, 1};
  for (int d = 0; d < n_dims; ++d) {
    std::int32_t ne = 0;
    if (!in.read_i32(ne)) return incomplete("weights");
    if (ne <= 0) return err("not a ggml Whisper model file");
    shape[size_t(d)] = ne;
  }
  std::string name;
  if (!in.read_text(name, std::uint64_t(name_len))) return incomplete("weights");

  auto want = expected.find(name);
  if (want == expected.end()) {
    if (seen.contains(name))
      return err(fmt::format("the model file holds its tensor {} twice", utf8::lossy(name)));
    return err(fmt::format("the model file holds a tensor its header has no place for ({})",
                           utf8::lossy(name)));
  }
  if (want->second != shape)
    return err(fmt::format("the model file's tensor {} is {} where its header makes it {}",
                           utf8::lossy(name), shape_text(shape, n_dims),
                           shape_text(want->second, n_dims)));
  seen.insert(name);
  expected.erase(want);

  // A type ggml no longer has (its block size is 0) is as unknown as one past the list.
  const bool in_list = ttype >= 0 && ttype < GGML_TYPE_COUNT;
  const auto type = in_list ? static_cast<ggml_type>(ttype) : GGML_TYPE_F32;
  const std::int64_t blck = in_list ? ggml_blck_size(type) : 0;
  const std::uint64_t block_bytes = in_list ? ggml_type_size(type) : 0;
  const std::uint64_t per_row = static_cast<std::uint64_t>(shape[0]);
  if (blck <= 0 || block_bytes == 0 || per_row % std::uint64_t(blck) != 0)
    return err(fmt::format("the model file's tensor {} has an unknown type ({})",
                           utf8::lossy(name), ttype));
  // At most 1280 x 51866 elements (checked above), so nothing here overflows.
  const std::uint64_t rows = std::uint64_t(shape[1]) * std::uint64_t(shape[2]) *
                             std::uint64_t(shape[3]);
  if (!in.skip(per_row / std::uint64_t(blck) * block_bytes * rows)) return incomplete("weights");
  return {};
}

// Checks a model file before whisper.cpp sees it. whisper.cpp takes a file that ends before its
// first tensor for an empty test model and returns a context whose first decoding ends the
// process, so an incomplete file (a download cut short, a copy in progress) is refused here; and
// it trusts the header's sizes, so they are checked against the limits above and against every
// tensor the file holds, each of which must be whole, and the file must end with the last one.
Status check_whisper_file(const fs::path& path) {
  std::error_code ec;
  if (Status file = check_regular_file(path); !file) return file;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) return err(fmt::format("cannot read the model file: {}", os_error_text(ec)));
  std::ifstream file(path, std::ios::binary);
  if (!file) return err("cannot open the model file");
  ModelFileCursor in(file, size);

  auto h = read_whisper_header(in);
  if (!h) return Error{h.error()};
  if (auto mel = skip_mel_filters(in, *h); !mel) return mel;
  if (auto vocab = skip_vocabulary(in, *h); !vocab) return vocab;
  auto expected = whisper_tensor_shapes(*h);
  std::set<std::string> seen;
  int tensors = 0;
  while (!in.at_end()) {
    if (auto tensor = skip_tensor(in, expected, seen); !tensor) return tensor;
    ++tensors;
  }
  if (tensors == 0) return err("the model file holds no weights");
  if (!expected.empty()) return incomplete("weights");
  return {};
}

// The context parameters the Whisper models are loaded with.
whisper_context_params whisper_context_params_for_load() {
  whisper_context_params p = whisper_context_default_params();
  p.use_gpu = true;  // a CPU-only build of whisper.cpp ignores it
  p.flash_attn = false;
  p.gpu_device = 0;
  p.dtw_token_timestamps = false;
  return p;
}

struct WhisperStateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};

}  // namespace

std::string fix_combining_spaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ' && i + 1 < text.size()) {
      size_t next = i + 1;
      if (is_indic_combining(utf8::next(text, next))) continue;
    }
    out.push_back(text[i]);
  }
  return out;
}


// Lock order: load_mutex, id_mutex, tdt_mutex, eou_mutex, whisper_mutex. Every load holds
// load_mutex for the whole load and id_mutex while it fills the engine slots; the idle unload
// holds load_mutex and takes the others one at a time. An engine's lock is held for the whole of
// a transcription with it, and a stream's chunk, its pre-warm and its load are uses that the
// unload waits for.
struct TranscriberManager::Inner {
  // guards every load and the idle unload: two callers that need the same model load it once,
  // the second one waits and finds it loaded
  std::mutex load_mutex;

  std::mutex id_mutex;  // guards loaded_model_id
  std::optional<std::string> loaded_model_id;

  std::mutex tdt_mutex;  // guards tdt
  std::optional<corvane::ParakeetTDT> tdt;

  std::mutex eou_mutex;  // guards eou
  std::optional<corvane::ParakeetEOU> eou;

  std::mutex whisper_mutex;  // guards whisper
  std::shared_ptr<whisper_context> whisper;

  // A transcription is a use from before its load to its end.
  IdleUnloader idle{load_mutex};

  bool id_is(const std::string& id) {
    std::lock_guard lock(id_mutex);
    return loaded_model_id && *loaded_model_id == id;
  }

  Result<std::string> transcribe_parakeet(const std::string& model_id,
                                          std::span<const float> samples);
  Result<std::string> transcribe_whisper(const AppHandle& app, const std::string& model_id,
                                         std::span<const float> samples);
  Status load_whisper(const std::string& model_id, const fs::path& model_file);
  Result<std::string> decode_whisper(std::span<const float> samples, const std::string& language);

  // Holding the id's lock: the id becomes `model_id`, and the engine slots take the one engine
  // given (the others are emptied). The engines replaced are freed once every lock is released.
  void fill_slots(const std::string& model_id, std::optional<corvane::ParakeetTDT> new_tdt,
                  std::optional<corvane::ParakeetEOU> new_eou,
                  std::shared_ptr<whisper_context> new_whisper) {
    std::optional<corvane::ParakeetTDT> old_tdt;
    std::optional<corvane::ParakeetEOU> old_eou;
    std::shared_ptr<whisper_context> old_whisper;
    std::lock_guard id_lock(id_mutex);
    loaded_model_id = model_id;
    old_tdt = swap_into(tdt_mutex, tdt, std::move(new_tdt));
    old_eou = swap_into(eou_mutex, eou, std::move(new_eou));
    old_whisper = swap_into(whisper_mutex, whisper, std::move(new_whisper));
  }

  // The idle unload's work, under the load lock with no transcription on its way.
  void unload(std::uint64_t idle_secs) {
    {
      std::lock_guard lock(id_mutex);
      if (!loaded_model_id) return;
    }
    log::info(kTarget, "Unloading model after {}s idle to free memory", idle_secs);
    (void)take_out(id_mutex, loaded_model_id);
    (void)take_out(tdt_mutex, tdt);
    (void)take_out(eou_mutex, eou);
    (void)take_out(whisper_mutex, whisper);
  }

  void idle_bookkeeping(const std::shared_ptr<Inner>& self, std::uint64_t idle_secs) {
    if (auto started = idle.schedule(idle_secs, self, [this](std::uint64_t idle) { unload(idle); });
        !started) {
      // The model stays loaded; the next transcription tries again.
      log::info(kTarget, "Could not start the idle-unload thread: {}", started.error());
    }
  }
};

namespace {

// The first "ggml-" file of a Whisper model folder, in listing order. An entry that cannot be read
// is skipped and the scan goes on with the next one.
Result<fs::path> find_whisper_file(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return err("Cannot read model dir: " + os_error_text(ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    const std::string name = utf8::lossy(it->path().filename().native());
    // A ".downloading" file is a download still in progress (or cut short), never a model.
    if (name.starts_with("ggml-") && !name.ends_with(".downloading")) return it->path();
  }
  return err(fmt::format("No GGML model file found in {}. Please download the model first.",
                         path_text(dir)));
}

}  // namespace

Result<std::string> TranscriberManager::Inner::transcribe_parakeet(const std::string& model_id,
                                                                   std::span<const float> samples) {
  auto dir_result = models::model_dir(model_id);
  if (!dir_result) return err(dir_result.error());
  const fs::path dir = *dir_result;
  const std::string dir_text = path_text(dir);

  std::error_code ec;
  if (!fs::exists(dir / "encoder-model.onnx", ec)) {
    return err(fmt::format("Model files not found at {}. Please download the model first.",
                           dir_text));
  }

  {
    std::lock_guard load(load_mutex);
    if (!id_is(model_id)) {
      log::info(kTarget, "Loading Parakeet model from: {}", dir_text);
      auto loaded = corvane::ParakeetTDT::from_pretrained(dir);
      if (!loaded) return err("Failed to load Parakeet model: " + loaded.error().to_string());
      fill_slots(model_id, std::move(*loaded), std::nullopt, nullptr);
      log::info(kTarget, "Parakeet model loaded successfully");
    }
  }

  std::lock_guard lock(tdt_mutex);
  if (!tdt) return err("Parakeet model not loaded");
  log::info(kTarget, "Transcribing {} samples...", samples.size());
  auto result = tdt->transcribe_samples(std::vector<float>(samples.begin(), samples.end()), 16000,
                                        1, std::nullopt);
  if (!result) return err("Transcription failed: " + result.error().to_string());
  std::string text = fix_combining_spaces(result->text);
  log::info(kTarget, "Transcription result: {}", text);
  return text;
}

Status TranscriberManager::Inner::load_whisper(const std::string& model_id,
                                               const fs::path& model_file) {
  log::info(kTarget, "Loading Whisper model from: {}", path_text(model_file));
  if (!utf8::valid(model_file.native())) return err("Invalid model path");
  if (auto complete = check_whisper_file(model_file); !complete)
    return err("Failed to load Whisper model: " + complete.error());
  whisper_context* ctx = whisper_init_from_file_with_params_no_state(
      model_file.c_str(), whisper_context_params_for_load());
  if (!ctx) return err("Failed to load Whisper model: whisper.cpp could not read the model file");
  std::shared_ptr<whisper_context> context(ctx, whisper_free);
  arm_fast_exit();
  fill_slots(model_id, std::nullopt, std::nullopt, std::move(context));
  log::info(kTarget, "Whisper model loaded successfully");
  return {};
}

// Holds the Whisper slot's lock for the whole decoding.
Result<std::string> TranscriberManager::Inner::decode_whisper(std::span<const float> samples,
                                                              const std::string& language) {
  std::lock_guard lock(whisper_mutex);
  if (!whisper) return err("Whisper model not loaded");
  log::info(kTarget, "Transcribing {} samples with Whisper (language: {})...", samples.size(),
            language);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  if (language != "auto") params.language = language.c_str();  // "auto": whisper.cpp's default
  params.n_threads = model_thread_count();
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;

  // A press released at once records nothing. whisper.cpp answers that with no segments, but a
  // decoding of zero samples right after a real one has been seen to read through a null pointer,
  // so it is not asked at all.
  if (samples.empty()) {
    log::info(kTarget, "Whisper transcription result: ");
    return std::string();
  }

  std::unique_ptr<whisper_state, WhisperStateFree> state(whisper_init_state(whisper.get()));
  if (!state) return err("Failed to create Whisper state: whisper.cpp could not allocate it");
  if (samples.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return err("Whisper transcription failed: the recording is too long");
  const int rc = whisper_full_with_state(whisper.get(), state.get(), params, samples.data(),
                                         static_cast<int>(samples.size()));
  if (rc != 0) return err(fmt::format("Whisper transcription failed: whisper.cpp error {}", rc));

  std::string joined;
  const int segments = whisper_full_n_segments_from_state(state.get());
  for (int i = 0; i < segments; ++i) {
    const char* piece = whisper_full_get_segment_text_from_state(state.get(), i);
    if (piece) joined += utf8::lossy(piece);
  }
  std::string text = utf8::trim(fix_combining_spaces(joined));
  log::info(kTarget, "Whisper transcription result: {}", text);
  return text;
}

Result<std::string> TranscriberManager::Inner::transcribe_whisper(const AppHandle& app,
                                                                  const std::string& model_id,
                                                                  std::span<const float> samples) {
  auto dir = models::model_dir(model_id);
  if (!dir) return err(dir.error());
  auto model_file = find_whisper_file(*dir);
  if (!model_file) return Error{model_file.error()};
  {
    std::lock_guard load(load_mutex);
    if (!id_is(model_id)) {
      if (auto loaded = load_whisper(model_id, *model_file); !loaded) return Error{loaded.error()};
    }
  }
  return decode_whisper(samples, current_language(app));
}

TranscriberManager::TranscriberManager() : inner_(std::make_shared<Inner>()) {}

Result<std::string> TranscriberManager::transcribe(const AppHandle& app,
                                                   const std::string& model_id,
                                                   std::span<const float> samples,
                                                   std::uint32_t /*sample_rate*/) const {
  IdleUnloader::Use use(inner_->idle);
  Result<std::string> result = err("");
  if (model_id.starts_with("parakeet")) {
    if (model_id.find("eou") != std::string::npos)
      return err("EOU model uses streaming \u2014 use transcribe_chunk() instead");
    result = inner_->transcribe_parakeet(model_id, samples);
  } else if (model_id.starts_with("whisper")) {
    result = inner_->transcribe_whisper(app, model_id, samples);
  } else {
    return err("Unknown model family for: " + model_id);
  }
  inner_->idle_bookkeeping(inner_, current_idle_unload_secs(app));
  return result;
}

Result<std::string> TranscriberManager::transcribe_chunk(std::span<const float> chunk) const {
  Inner& s = *inner_;
  IdleUnloader::Use use(s.idle);
  s.idle.touch();
  Result<std::string> piece = err("ParakeetEOU model not loaded \u2014 call load_eou() first");
  {
    std::lock_guard lock(s.eou_mutex);
    if (s.eou) {
      auto text = s.eou->transcribe(chunk, /*reset_on_eou=*/false);
      piece = text ? Result<std::string>(std::move(*text))
                   : Result<std::string>(err("EOU transcription failed: " + text.error().to_string()));
    }
  }
  s.idle.touch();  // the next chunk is due from now, however long this one took
  return piece;
}

Status TranscriberManager::load_eou(const AppHandle&, const std::string& model_id) const {
  Inner& s = *inner_;
  auto dir_result = models::model_dir(model_id);
  if (!dir_result) return err(dir_result.error());
  const fs::path dir = *dir_result;

  std::error_code ec;
  fs::path model_path;
  if (fs::exists(dir / "realtime_eou_120m-v1-onnx" / "encoder.onnx", ec)) {
    model_path = dir / "realtime_eou_120m-v1-onnx";
  } else if (fs::exists(dir / "encoder.onnx", ec)) {
    model_path = dir;
  } else {
    return err(fmt::format("EOU model files not found at {}. Please download the model first.",
                           path_text(dir)));
  }

  // Like the other loads: under the load lock, as a use, and with the id and the slots changed
  // together. Slot by slot, a load of another model in between left an id with no engine, and
  // the idle unload could take the model between its load and the stream's first chunk.
  IdleUnloader::Use use(s.idle);
  std::lock_guard load(s.load_mutex);
  {
    std::lock_guard id_lock(s.id_mutex);
    std::lock_guard eou_lock(s.eou_mutex);
    if (s.loaded_model_id && *s.loaded_model_id == model_id && s.eou) {
      s.idle.touch();
      return {};
    }
  }

  log::info(kTarget, "Loading ParakeetEOU model from: {}", path_text(model_path));
  auto loaded = corvane::ParakeetEOU::from_pretrained(model_path);
  if (!loaded) return err("Failed to load ParakeetEOU model: " + loaded.error().to_string());

  s.fill_slots(model_id, std::nullopt, std::move(*loaded), nullptr);
  s.idle.touch();
  log::info(kTarget, "ParakeetEOU model loaded successfully");
  return {};
}

Status TranscriberManager::prepare_eou_for_recording() const {
  Inner& s = *inner_;
  IdleUnloader::Use use(s.idle);
  {
    std::lock_guard lock(s.eou_mutex);
    if (!s.eou) return err("EOU model not loaded");
    const std::vector<float> silence(kEouChunk, 0.0f);
    for (int i = 0; i < kEouWarmChunks; ++i) (void)s.eou->transcribe(silence, false);
  }
  s.idle.touch();
  log::info(kTarget, "EOU model pre-warmed with silence (ring buffer ready)");
  return {};
}

Status TranscriberManager::preload(const AppHandle& app, const std::string& model_id) const {
  if (model_id.find("eou") != std::string::npos) {
    if (auto loaded = load_eou(app, model_id); !loaded) return loaded;
    return prepare_eou_for_recording();
  }
  const std::vector<float> silence(16000, 0.0f);
  (void)transcribe(app, model_id, silence, 16000);
  return {};
}

std::optional<std::string> TranscriberManager::loaded_model_id() const {
  std::lock_guard lock(inner_->id_mutex);
  return inner_->loaded_model_id;
}

std::vector<TranscriberManager::Engine> TranscriberManager::loaded_engines() const {
  Inner& s = *inner_;
  std::vector<Engine> engines;
  std::lock_guard tdt_lock(s.tdt_mutex);
  if (s.tdt) engines.push_back(Engine::Tdt);
  std::lock_guard eou_lock(s.eou_mutex);
  if (s.eou) engines.push_back(Engine::Eou);
  std::lock_guard whisper_lock(s.whisper_mutex);
  if (s.whisper) engines.push_back(Engine::Whisper);
  return engines;
}

std::uint64_t TranscriberManager::last_used_secs() const { return inner_->idle.last_used_secs(); }

std::uint64_t TranscriberManager::unload_scheduled_at() const {
  return inner_->idle.unload_scheduled_at();
}

namespace stt {

Result<json::Json> transcribe_file(const std::string&) {
  return json::Json("[File transcription \u2014 pending implementation]");
}

Result<json::Json> transcribe_with_diarization(const std::string&) {
  return json::Json("[Diarization \u2014 pending implementation]");
}

}  // namespace stt
}  // namespace wendro
