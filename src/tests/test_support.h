// Helpers shared by the tests of every area.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace wendro::testing {

// The samples of a 16-bit mono WAV with the plain 44-byte header, as floats in [-1, 1).
inline std::vector<float> read_wav_16k_mono(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<float> pcm;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2) {
    std::int16_t v;
    std::memcpy(&v, &bytes[i], 2);
    pcm.push_back(v / 32768.0f);
  }
  return pcm;
}

// Damaged language models: a copy of a GGUF fixture with one hyper-parameter of its metadata
// replaced, the bytes of a 4-byte value (uint32 or float32) written in place.
struct GgufValue {
  const char* name;  // what the case is called
  const char* key;   // e.g. "qwen3.block_count"
  std::uint32_t u32 = 0;
  std::optional<float> f32 = std::nullopt;
};

inline bool write_damaged_gguf(const std::filesystem::path& from, const std::filesystem::path& to,
                               const GgufValue& v) {
  std::ifstream in(from, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // A key is its 8-byte length, its text, then the 4-byte type and the value.
  const std::string key(v.key);
  std::string needle(8, '\0');
  const std::uint64_t n = key.size();
  std::memcpy(needle.data(), &n, 8);
  needle += key;
  const size_t at = bytes.find(needle);
  if (at == std::string::npos) return false;
  const size_t value_at = at + needle.size() + 4;
  if (v.f32)
    std::memcpy(&bytes[value_at], &*v.f32, 4);
  else
    std::memcpy(&bytes[value_at], &v.u32, 4);
  std::filesystem::create_directories(to.parent_path());
  std::ofstream(to, std::ios::binary) << bytes;
  return true;
}

inline const GgufValue kDamagedGgufValues[] = {
    {"no layers", "qwen3.block_count", 0},
    {"1000 layers", "qwen3.block_count", 1000},
    {"2^32-1 layers", "qwen3.block_count", 0xFFFFFFFFu},
    {"a layer fewer than the tensors", "qwen3.block_count", 1},
    {"NaN epsilon", "qwen3.attention.layer_norm_rms_epsilon", 0, std::nanf("")},
    {"negative epsilon", "qwen3.attention.layer_norm_rms_epsilon", 0, -1.0f},
};

// Points HOME, XDG_DATA_HOME, XDG_STATE_HOME and XDG_CONFIG_HOME at a fresh temporary directory for
// its lifetime, then restores them and removes the directory. Tests never touch the real ones.
class TempHome {
 public:
  TempHome() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    root_ = std::filesystem::temp_directory_path() /
            ("wendro-home-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
             std::to_string(rd()));
    std::filesystem::create_directories(root_);
    set("HOME", root_);
    set("XDG_DATA_HOME", root_ / ".local" / "share");
    set("XDG_STATE_HOME", root_ / ".local" / "state");
    set("XDG_CONFIG_HOME", root_ / ".config");
  }
  ~TempHome() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    std::error_code ec;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // $XDG_DATA_HOME/com.wendro.app (not created).
  std::filesystem::path data_dir() const { return root_ / ".local" / "share" / "com.wendro.app"; }
  // $XDG_STATE_HOME/com.wendro.app/logs (not created).
  std::filesystem::path log_dir() const {
    return root_ / ".local" / "state" / "com.wendro.app" / "logs";
  }

  // Changes (or with nullopt removes) a variable until this TempHome ends.
  void set(const std::string& name, const std::optional<std::filesystem::path>& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

 private:
  std::filesystem::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace wendro::testing
