// Writes GGUF language models for tests and benchmarks with ggml's gguf API.
//
//   llm_fixture [--vocab <qwen2 vocab gguf>] --scripted <dir>
//       Miniature qwen3 models with the real tokenizer of the family. Their weights make greedy
//       decoding follow a script: the next token is a fixed function of the current one, so tests
//       can assert exact outputs. Writes llm-script.gguf, llm-loop.gguf and llm-preamble.gguf.
//   llm_fixture [--vocab <qwen2 vocab gguf>] --bench <file>
//       A qwen3 model of the size of the family's smallest member (about 0.6 B parameters), Q4_K
//       quantised with random weights, for timing generation.
//
// How the script works: attention and feed-forward outputs are tiny, so the last hidden state is
// the current token's embedding. Every scripted source token gets its own embedding dimension
// (one-hot); the output matrix has a 1 in that dimension for the successor's row only. All other
// tokens share dimension 0, whose successor is "<|im_end|>", so anything unscripted ends at once.

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/utf8.h"

#ifndef WENDRO_QWEN2_VOCAB
#define WENDRO_QWEN2_VOCAB ""
#endif

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// GPT-2 byte-level alphabet: how a byte is spelled inside the BPE vocabulary.
std::string byte_level(const std::string& raw) {
  static const std::vector<int> table = [] {
    std::vector<int> cs(256, -1);
    for (int b = 33; b <= 126; ++b) cs[b] = b;
    for (int b = 161; b <= 172; ++b) cs[b] = b;
    for (int b = 174; b <= 255; ++b) cs[b] = b;
    int n = 0;
    for (int b = 0; b < 256; ++b)
      if (cs[b] < 0) cs[b] = 256 + n++;
    return cs;
  }();
  std::string out;
  for (unsigned char c : raw) {
    wendro::utf8::append(out, static_cast<char32_t>(table[c]));
  }
  return out;
}

struct Vocab {
  gguf_context* ctx = nullptr;
  std::vector<std::string> tokens;
  std::vector<int32_t> types;
  std::unordered_map<std::string, int> ids;

  explicit Vocab(const std::string& path) {
    gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
    ctx = gguf_init_from_file(path.c_str(), params);
    if (!ctx) fail("cannot read vocabulary " + path);
    int64_t k = gguf_find_key(ctx, "tokenizer.ggml.tokens");
    int64_t t = gguf_find_key(ctx, "tokenizer.ggml.token_type");
    if (k < 0 || t < 0) fail("no tokenizer in " + path);
    size_t n = gguf_get_arr_n(ctx, k);
    const auto* type_data = static_cast<const int32_t*>(gguf_get_arr_data(ctx, t));
    for (size_t i = 0; i < n; ++i) {
      tokens.emplace_back(gguf_get_arr_str(ctx, k, i));
      types.push_back(type_data[i]);
      ids.emplace(tokens.back(), static_cast<int>(i));
    }
  }
  ~Vocab() { gguf_free(ctx); }
  Vocab(const Vocab&) = delete;
  Vocab& operator=(const Vocab&) = delete;

  int size() const { return static_cast<int>(tokens.size()); }

  // A piece is either the text of a special token or raw UTF-8 bytes that must be one token.
  int id_of(const std::string& piece) const {
    if (auto it = ids.find(piece); it != ids.end() && types[it->second] != 1) return it->second;
    if (auto it = ids.find(byte_level(piece)); it != ids.end()) return it->second;
    fail("piece is not one token: \"" + piece + "\"");
  }
};

// Deterministic values without shared state, so tensors can be filled from several threads.
uint64_t mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
float uniform(uint64_t seed, uint64_t i, float amplitude) {
  double u = static_cast<double>(mix(seed ^ mix(i)) >> 11) / static_cast<double>(1ull << 53);
  return static_cast<float>((2.0 * u - 1.0) * amplitude);
}
uint64_t name_seed(const std::string& name) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h;
}

struct Hparams {
  int n_embd, n_layer, n_head, n_head_kv, head_dim, n_ff;
  ggml_type matrix_type;   // layer matrices
  ggml_type embd_type;     // token embedding and output matrix
};

// Fills rows [r0, r1) of a tensor with ne0 columns, as f32.
using RowFiller = std::function<void(int64_t r0, int64_t r1, float* out)>;

struct TensorPlan {
  std::string name;
  ggml_type type;
  int64_t ne0, ne1;  // ne1 = 1 for vectors
  RowFiller fill;
};

void convert_rows(ggml_type type, const float* src, int64_t nrows, int64_t ne0, uint8_t* dst) {
  if (type == GGML_TYPE_F32) {
    std::memcpy(dst, src, sizeof(float) * nrows * ne0);
  } else if (type == GGML_TYPE_F16) {
    ggml_fp32_to_fp16_row(src, reinterpret_cast<ggml_fp16_t*>(dst), nrows * ne0);
  } else {
    ggml_quantize_chunk(type, src, dst, 0, nrows, ne0, nullptr);
  }
}

// Writes the tensor data of one plan entry, in row chunks spread over threads.
void write_tensor(std::FILE* f, const TensorPlan& p) {
  const int64_t row_bytes = static_cast<int64_t>(ggml_row_size(p.type, p.ne0));
  const int64_t chunk_rows = std::max<int64_t>(1, (int64_t{1} << 22) / p.ne0);
  unsigned hw = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<uint8_t> out(static_cast<size_t>(row_bytes * p.ne1));
  std::vector<std::thread> workers;
  for (unsigned w = 0; w < hw; ++w) {
    workers.emplace_back([&, w] {
      std::vector<float> rows;
      for (int64_t r0 = static_cast<int64_t>(w) * chunk_rows; r0 < p.ne1;
           r0 += static_cast<int64_t>(hw) * chunk_rows) {
        int64_t r1 = std::min(p.ne1, r0 + chunk_rows);
        rows.assign(static_cast<size_t>((r1 - r0) * p.ne0), 0.0f);
        p.fill(r0, r1, rows.data());
        convert_rows(p.type, rows.data(), r1 - r0, p.ne0, out.data() + r0 * row_bytes);
      }
    });
  }
  for (auto& t : workers) t.join();
  if (std::fwrite(out.data(), 1, out.size(), f) != out.size()) fail("short write");
}

struct Model {
  Hparams hp;
  std::vector<TensorPlan> tensors;
  std::map<int, std::string> renamed_tokens;  // reserved slots given a test token text
};

// Random weights of a plausible scale; the output-side matrices are small so that the residual
// stream stays dominated by the token embedding.
RowFiller random_rows(const std::string& name, int64_t ne0, float amplitude) {
  uint64_t seed = name_seed(name);
  return [seed, ne0, amplitude](int64_t r0, int64_t r1, float* out) {
    for (int64_t r = r0; r < r1; ++r)
      for (int64_t c = 0; c < ne0; ++c)
        out[(r - r0) * ne0 + c] = uniform(seed, static_cast<uint64_t>(r * ne0 + c), amplitude);
  };
}

RowFiller ones(int64_t ne0) {
  return [ne0](int64_t r0, int64_t r1, float* out) {
    std::fill(out, out + (r1 - r0) * ne0, 1.0f);
  };
}

void add_layers(Model& m, float in_amp, float out_amp) {
  const Hparams& hp = m.hp;
  const int64_t q = int64_t{hp.n_head} * hp.head_dim;
  const int64_t kv = int64_t{hp.n_head_kv} * hp.head_dim;
  for (int i = 0; i < hp.n_layer; ++i) {
    std::string b = "blk." + std::to_string(i) + ".";
    auto mat = [&](const std::string& n, int64_t ne0, int64_t ne1, float amp) {
      m.tensors.push_back({b + n, hp.matrix_type, ne0, ne1, random_rows(b + n, ne0, amp)});
    };
    auto vec = [&](const std::string& n, int64_t ne0) {
      m.tensors.push_back({b + n, GGML_TYPE_F32, ne0, 1, ones(ne0)});
    };
    vec("attn_norm.weight", hp.n_embd);
    mat("attn_q.weight", hp.n_embd, q, in_amp);
    mat("attn_k.weight", hp.n_embd, kv, in_amp);
    mat("attn_v.weight", hp.n_embd, kv, in_amp);
    mat("attn_output.weight", q, hp.n_embd, out_amp);
    vec("attn_q_norm.weight", hp.head_dim);
    vec("attn_k_norm.weight", hp.head_dim);
    vec("ffn_norm.weight", hp.n_embd);
    mat("ffn_gate.weight", hp.n_embd, hp.n_ff, in_amp);
    mat("ffn_up.weight", hp.n_embd, hp.n_ff, in_amp);
    mat("ffn_down.weight", hp.n_ff, hp.n_embd, out_amp);
  }
}

void write_model(const Vocab& vocab, const Model& m, const fs::path& out, const std::string& name) {
  gguf_context* g = gguf_init_empty();
  gguf_set_kv(g, vocab.ctx);
  // Keep the tokenizer, drop what described the vocabulary file's own model.
  for (int64_t i = gguf_get_n_kv(g) - 1; i >= 0; --i) {
    std::string key = gguf_get_key(g, i);
    if (key.rfind("tokenizer.", 0) != 0) gguf_remove_key(g, key.c_str());
  }
  if (!m.renamed_tokens.empty()) {
    std::vector<std::string> texts = vocab.tokens;
    std::vector<int32_t> types = vocab.types;
    for (const auto& [id, text] : m.renamed_tokens) {
      if (vocab.tokens[id].rfind("[PAD", 0) != 0) fail("slot " + std::to_string(id) + " is not reserved");
      texts[id] = text;
      types[id] = 4;  // user-defined
    }
    std::vector<const char*> ptrs;
    for (const auto& s : texts) ptrs.push_back(s.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", ptrs.data(), ptrs.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  }
  const Hparams& hp = m.hp;
  gguf_set_val_str(g, "general.architecture", "qwen3");
  gguf_set_val_str(g, "general.name", name.c_str());
  gguf_set_val_u32(g, "qwen3.context_length", 4096);
  gguf_set_val_u32(g, "qwen3.embedding_length", hp.n_embd);
  gguf_set_val_u32(g, "qwen3.block_count", hp.n_layer);
  gguf_set_val_u32(g, "qwen3.feed_forward_length", hp.n_ff);
  gguf_set_val_u32(g, "qwen3.attention.head_count", hp.n_head);
  gguf_set_val_u32(g, "qwen3.attention.head_count_kv", hp.n_head_kv);
  gguf_set_val_u32(g, "qwen3.attention.key_length", hp.head_dim);
  gguf_set_val_u32(g, "qwen3.attention.value_length", hp.head_dim);
  gguf_set_val_f32(g, "qwen3.rope.freq_base", 1000000.0f);
  gguf_set_val_f32(g, "qwen3.attention.layer_norm_rms_epsilon", 1e-6f);

  ggml_init_params ip{ggml_tensor_overhead() * (m.tensors.size() + 8), nullptr, /*no_alloc=*/true};
  ggml_context* meta = ggml_init(ip);
  for (const auto& p : m.tensors) {
    ggml_tensor* t = p.ne1 == 1 ? ggml_new_tensor_1d(meta, p.type, p.ne0)
                                : ggml_new_tensor_2d(meta, p.type, p.ne0, p.ne1);
    ggml_set_name(t, p.name.c_str());
    gguf_add_tensor(g, t);
  }

  fs::create_directories(out.parent_path());
  fs::path tmp = out;
  tmp += ".tmp";
  if (!gguf_write_to_file(g, tmp.c_str(), /*only_meta=*/true)) fail("cannot write " + tmp.string());
  std::FILE* f = std::fopen(tmp.c_str(), "ab");
  if (!f) fail("cannot append to " + tmp.string());
  const size_t align = gguf_get_alignment(g);
  size_t written = 0;
  for (size_t i = 0; i < m.tensors.size(); ++i) {
    const auto& p = m.tensors[i];
    if (gguf_get_tensor_offset(g, static_cast<int64_t>(i)) != written) fail("tensor offsets disagree");
    write_tensor(f, p);
    size_t size = gguf_get_tensor_size(g, static_cast<int64_t>(i));
    size_t padded = GGML_PAD(size, align);
    static const char zeros[64] = {};
    if (padded > size && std::fwrite(zeros, 1, padded - size, f) != padded - size) fail("short write");
    written += padded;
  }
  if (std::fclose(f) != 0) fail("cannot close " + tmp.string());
  fs::rename(tmp, out);
  ggml_free(meta);
  gguf_free(g);
}

// A script: chains of pieces; each piece is followed by the next one in its chain. A piece that
// appears in two chains must have the same successor in both.
struct Script {
  std::string file;
  int n_embd;
  std::vector<std::vector<std::string>> chains;
  std::map<int, std::string> renamed_tokens;
};

// Every prompt ends with "</think>\n", whose last token is ">\n": the chain that starts with it is
// what the prompt templates get.
const char* kPromptTail = ">\n";

Model scripted_model(const Vocab& vocab_in, const Script& s) {
  Model m;
  m.hp = {s.n_embd, 2, 2, 1, 32, 128, GGML_TYPE_F32, GGML_TYPE_Q8_0};
  m.renamed_tokens = s.renamed_tokens;

  // Resolve pieces against the vocabulary as this model will have it.
  std::unordered_map<std::string, int> extra;
  for (const auto& [id, text] : s.renamed_tokens) extra[text] = id;
  auto id_of = [&](const std::string& piece) {
    if (auto it = extra.find(piece); it != extra.end()) return it->second;
    return vocab_in.id_of(piece);
  };

  const int im_end = vocab_in.id_of("<|im_end|>");
  std::map<int, int> next;  // source token -> successor
  for (const auto& chain : s.chains) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      int a = id_of(chain[i]), b = id_of(chain[i + 1]);
      auto [it, inserted] = next.emplace(a, b);
      if (!inserted && it->second != b) fail("piece \"" + chain[i] + "\" has two successors in " + s.file);
    }
  }
  if (static_cast<int>(next.size()) >= s.n_embd) fail("too many scripted tokens for " + s.file);

  std::unordered_map<int, int> dim;  // source token -> its embedding dimension
  std::unordered_map<int, std::vector<int>> out_dims;  // successor -> dimensions that select it
  int d = 1;
  for (const auto& [a, b] : next) {
    dim[a] = d;
    out_dims[b].push_back(d);
    ++d;
  }
  out_dims[im_end].push_back(0);

  const int64_t n_embd = s.n_embd;
  RowFiller embd = [dim, n_embd](int64_t r0, int64_t r1, float* out) {
    for (int64_t r = r0; r < r1; ++r) {
      auto it = dim.find(static_cast<int>(r));
      out[(r - r0) * n_embd + (it == dim.end() ? 0 : it->second)] = 1.0f;
    }
  };
  RowFiller output = [out_dims, n_embd](int64_t r0, int64_t r1, float* out) {
    for (int64_t r = r0; r < r1; ++r) {
      auto it = out_dims.find(static_cast<int>(r));
      if (it == out_dims.end()) continue;
      for (int c : it->second) out[(r - r0) * n_embd + c] = 1.0f;
    }
  };
  const int64_t n_vocab = vocab_in.size();
  m.tensors.push_back({"token_embd.weight", m.hp.embd_type, n_embd, n_vocab, embd});
  add_layers(m, 0.02f, 0.001f);
  m.tensors.push_back({"output_norm.weight", GGML_TYPE_F32, n_embd, 1, ones(n_embd)});
  m.tensors.push_back({"output.weight", m.hp.embd_type, n_embd, n_vocab, output});
  return m;
}

std::vector<Script> scripts() {
  const std::string tail = kPromptTail;
  return {
      {"llm-script.gguf",
       64,
       {
           // The templates' answer: a reasoning block, a chatty first line and a sign-off around
           // the one line that matters. "<think>" is not a single token in this vocabulary.
           {tail, "<th", "ink", ">\n\n", "plan", "</", "think", ">", "Sure", "!", " Here", " is",
            " the", " text", ":\n", "Hello", " world", ".\n", "Let", " me", " know", " if", " you",
            " need", " more", ".", "<|im_end|>"},
           // Characters split over byte tokens: "é" in two, "日" in three.
           {"alpha", "Ca", "f", "\xC3", "\xA9", " ", "\xE6", "\x97", "\xA5", "<|im_end|>"},
           // Never ends by itself.
           {"beta", "la", "la"},
           // A token whose text holds the end marker after other text.
           {"gamma", "Good", "Done.<|im_end|>", "ok"},
           // Ends on the end-of-text token.
           {"delta", "Hi", "<|endoftext|>"},
       },
       {{151935, "Done.<|im_end|>"}}},
      {"llm-loop.gguf", 32, {{tail, "la", "la"}}, {}},
      // A one-line answer that the cleaning takes for a preamble and removes whole.
      {"llm-preamble.gguf", 32, {{tail, "I", " have", " a", " meeting", " at", " ", "5", ".", "<|im_end|>"}}, {}},
  };
}

Model bench_model(const Vocab& vocab) {
  Model m;
  // The layout of the family's 0.6 B member, with no output matrix of its own (the embedding
  // serves as output). Embeddings are large against the layer outputs so that greedy decoding keeps
  // repeating a token instead of wandering into an end token.
  m.hp = {1024, 28, 16, 8, 128, 3072, GGML_TYPE_Q4_K, GGML_TYPE_Q6_K};
  const int64_t n_embd = m.hp.n_embd;
  m.tensors.push_back({"token_embd.weight", m.hp.embd_type, n_embd, vocab.size(),
                       random_rows("token_embd.weight", n_embd, 1.7f)});
  add_layers(m, 0.035f, 0.0035f);
  m.tensors.push_back({"output_norm.weight", GGML_TYPE_F32, n_embd, 1, ones(n_embd)});
  return m;
}

int run(int argc, char** argv) {
  std::string vocab_path = WENDRO_QWEN2_VOCAB, scripted_dir, bench_file;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) fail("missing value after " + a);
      return argv[++i];
    };
    if (a == "--vocab") vocab_path = value();
    else if (a == "--scripted") scripted_dir = value();
    else if (a == "--bench") bench_file = value();
    else fail("unknown argument " + a);
  }
  if (vocab_path.empty() || (scripted_dir.empty() && bench_file.empty()))
    fail("usage: llm_fixture [--vocab <file>] (--scripted <dir> | --bench <file>)");
  Vocab vocab(vocab_path);
  if (!scripted_dir.empty()) {
    for (const auto& s : scripts()) {
      write_model(vocab, scripted_model(vocab, s), fs::path(scripted_dir) / s.file, s.file);
    }
  }
  if (!bench_file.empty()) write_model(vocab, bench_model(vocab), bench_file, "qwen3-0.6b-bench");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "llm_fixture: %s\n", e.what());
    return 1;
  }
}
