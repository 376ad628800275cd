#include "src/llm/gguf_check.h"

#include <gguf.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace wendro {
namespace {

struct GgufFree {
  void operator()(gguf_context* g) const { gguf_free(g); }
};

size_t element_size(gguf_type type) {
  switch (type) {
    case GGUF_TYPE_UINT8: case GGUF_TYPE_INT8: case GGUF_TYPE_BOOL: return 1;
    case GGUF_TYPE_UINT16: case GGUF_TYPE_INT16: return 2;
    case GGUF_TYPE_UINT32: case GGUF_TYPE_INT32: case GGUF_TYPE_FLOAT32: return 4;
    default: return 8;
  }
}

// The values of a numeric key, a scalar or an array of one per layer; none for a key that is
// absent, and an empty list for one that holds no numbers.
std::optional<std::vector<double>> numbers(const gguf_context* g, const std::string& key) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0) return std::nullopt;
  auto one = [](gguf_type type, const void* p) -> std::optional<double> {
    switch (type) {
      case GGUF_TYPE_UINT8: return *static_cast<const uint8_t*>(p);
      case GGUF_TYPE_INT8: return *static_cast<const int8_t*>(p);
      case GGUF_TYPE_UINT16: return *static_cast<const uint16_t*>(p);
      case GGUF_TYPE_INT16: return *static_cast<const int16_t*>(p);
      case GGUF_TYPE_UINT32: return *static_cast<const uint32_t*>(p);
      case GGUF_TYPE_INT32: return *static_cast<const int32_t*>(p);
      case GGUF_TYPE_UINT64: return static_cast<double>(*static_cast<const uint64_t*>(p));
      case GGUF_TYPE_INT64: return static_cast<double>(*static_cast<const int64_t*>(p));
      case GGUF_TYPE_FLOAT32: return *static_cast<const float*>(p);
      case GGUF_TYPE_FLOAT64: return *static_cast<const double*>(p);
      default: return std::nullopt;
    }
  };
  std::vector<double> out;
  const gguf_type type = gguf_get_kv_type(g, id);
  if (type == GGUF_TYPE_ARRAY) {
    const gguf_type element = gguf_get_arr_type(g, id);
    if (element == GGUF_TYPE_STRING || element == GGUF_TYPE_ARRAY) return out;
    const auto* data = static_cast<const char*>(gguf_get_arr_data(g, id));
    const size_t size = element_size(element);
    for (size_t i = 0; i < gguf_get_arr_n(g, id); ++i) {
      auto v = one(element, data + i * size);
      if (!v) return std::vector<double>{};
      out.push_back(*v);
    }
  } else if (type != GGUF_TYPE_STRING) {
    if (auto v = one(type, gguf_get_val_data(g, id))) out.push_back(*v);
  }
  return out;
}

// The hyper-parameters llama.cpp asserts on (the others it checks against the tensors' shapes
// itself), bounded with a margin around the family's members: the catalog's Qwen3 4B has 36
// layers and an epsilon of 1e-6, the largest Qwen3 94 layers.
struct Bound {
  const char* key;  // after "<architecture>."
  bool required;
  double min, max;
};
constexpr Bound kBounds[] = {
    {"block_count", true, 1, 256},
    {"attention.layer_norm_rms_epsilon", false, 1e-12, 1e-2},
    {"attention.layer_norm_epsilon", false, 1e-12, 1e-2},
};

// The layers the tensors belong to: N of every "blk.N." name.
std::set<long> tensor_layers(const gguf_context* g) {
  std::set<long> layers;
  for (int64_t i = 0; i < gguf_get_n_tensors(g); ++i) {
    std::string_view name = gguf_get_tensor_name(g, i);
    if (!name.starts_with("blk.")) continue;
    name.remove_prefix(4);
    long n = -1;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
    if (ec == std::errc() && end < name.data() + name.size() && *end == '.') layers.insert(n);
  }
  return layers;
}

}  // namespace

Status check_gguf_hyperparameters(const std::filesystem::path& path) {
  std::unique_ptr<gguf_context, GgufFree> g(
      gguf_init_from_file(path.c_str(), gguf_init_params{/*no_alloc=*/true, /*ctx=*/nullptr}));
  if (!g) return {};
  const int64_t arch_id = gguf_find_key(g.get(), "general.architecture");
  if (arch_id < 0 || gguf_get_kv_type(g.get(), arch_id) != GGUF_TYPE_STRING)
    return {};  // llama.cpp refuses a file without an architecture
  const std::string arch = gguf_get_val_str(g.get(), arch_id);

  for (const Bound& b : kBounds) {
    const std::string key = arch + "." + b.key;
    auto values = numbers(g.get(), key);
    if (!values) {
      if (b.required) return err(fmt::format("the model file has no {}", key));
      continue;
    }
    if (values->empty()) return err(fmt::format("the model file's {} is not a number", key));
    for (double v : *values) {
      // NaN fails both comparisons, so it is refused too.
      if (!(v >= b.min && v <= b.max))
        return err(fmt::format("the model file's {} is {}, outside {} to {}", key, v, b.min, b.max));
    }
  }

  const auto layers = static_cast<long>(numbers(g.get(), arch + ".block_count")->front());
  const std::set<long> present = tensor_layers(g.get());
  const long held = present.empty() ? 0 : *present.rbegin() + 1;
  if (held != layers || static_cast<long>(present.size()) != layers || *present.begin() != 0)
    return err(fmt::format("the model file's {}.block_count is {}, but its tensors are of {} layers",
                           arch, layers, present.size()));
  return {};
}

}  // namespace wendro
