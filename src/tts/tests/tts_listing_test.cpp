// The two folder scans of speech output, the voice list and the choice of the model file, when
// reading the folder fails part of the way. The program's own directory reads are routed through
// this file at link time (see CMakeLists.txt), so a test can make one of them fail as a damaged
// file system or a network share would.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>

#include "src/tts/tests/tts_test_host.h"
#include "src/tts/tts.h"
#include "src/tts/voices.h"

namespace {

// One planned failure in the folder `path`: the first read, every read, or the read that would
// return the entry `lost` (which is then gone).
struct Fault {
  enum Kind { First, Every, Entry } kind = First;
  std::string path;
  std::string lost;
};
std::optional<Fault> g_fault;  // read and set by the test's one thread
DIR* g_dir = nullptr;          // the folder of g_fault, once opened
int g_reads = 0;

template <typename Entry>
Entry* faulty_read(DIR* d, Entry* (*real)(DIR*)) {
  if (!g_fault || d != g_dir) return real(d);
  ++g_reads;
  const bool fail_now = g_fault->kind == Fault::Every || (g_fault->kind == Fault::First && g_reads == 1);
  if (fail_now) {
    errno = EIO;
    return nullptr;
  }
  Entry* e = real(d);
  if (e && g_fault->kind == Fault::Entry && g_fault->lost == e->d_name) {
    errno = EIO;
    return nullptr;
  }
  return e;
}

}  // namespace

extern "C" {
DIR* __real_opendir(const char* name);
dirent* __real_readdir(DIR* d);
dirent64* __real_readdir64(DIR* d);

DIR* __wrap_opendir(const char* name) {
  DIR* d = __real_opendir(name);
  if (g_fault && g_fault->path == name) g_dir = d;
  return d;
}
dirent* __wrap_readdir(DIR* d) { return faulty_read(d, __real_readdir); }
dirent64* __wrap_readdir64(DIR* d) { return faulty_read(d, __real_readdir64); }
}

namespace wendro::tts {
namespace {

using testing::ModelDir;
using testing::TestHost;
namespace fs = std::filesystem;

class FolderFault {
 public:
  FolderFault(Fault::Kind kind, const fs::path& dir, std::string lost = {}) {
    g_fault = Fault{kind, dir.string(), std::move(lost)};
    g_dir = nullptr;
    g_reads = 0;
  }
  ~FolderFault() {
    g_fault.reset();
    g_dir = nullptr;
  }
  // The folder was read through the planned fault.
  bool met() const { return g_dir != nullptr && g_reads > 0; }
};

std::vector<std::string> ids(const std::vector<VoiceInfo>& voices) {
  std::vector<std::string> out;
  for (const auto& v : voices) out.push_back(v.id);
  return out;
}

TEST(FolderScans, AVoiceEntryThatCannotBeReadIsSkippedAndTheRestListed) {
  using Ids = std::vector<std::string>;
  const Ids defaults = ids(get_default_voice_list());
  struct Case {
    std::string name;
    Fault::Kind kind;
    std::string lost;
    Ids want;
  };
  const Case cases[] = {
      {"the first read fails", Fault::First, "", {"af_alpha", "bm_beta", "em_gamma"}},
      {"one entry is lost", Fault::Entry, "bm_beta.bin", {"af_alpha", "em_gamma"}},
      {"every read fails", Fault::Every, "", defaults},
  };
  ModelDir dir("scan");
  const fs::path voices = dir.path() / "fixture-voices";
  fs::create_directories(voices);
  for (const char* f : {"bm_beta.bin", "em_gamma.bin", "af_alpha.bin", "notes.txt"})
    std::ofstream(voices / f) << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FolderFault fault(c.kind, voices, c.lost);
    EXPECT_EQ(ids(voices_in(voices)), c.want);
    EXPECT_TRUE(fault.met());
  }
}

TEST(FolderScans, AModelEntryThatCannotBeReadIsSkippedAndTheModelFound) {
  constexpr const char* kNotDownloaded =
      "Kokoro TTS model not downloaded. Please download it from the Models tab.";
  struct Case {
    std::string name;
    Fault::Kind kind;
    std::string lost;
    std::string error;  // empty: loads
  };
  const Case cases[] = {
      {"the first read fails", Fault::First, "", ""},
      {"an entry before the model is lost", Fault::Entry, "notes.txt", ""},
      {"every read fails", Fault::Every, "", kNotDownloaded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDir dir("scan");
    std::ofstream(dir.path() / "onnx/notes.txt") << "x";
    TestHost host;
    host.dirs["kokoro"] = dir.path();
    TtsManager tts;
    FolderFault fault(c.kind, dir.path() / "onnx", c.lost);
    auto loaded = tts.ensure_loaded(host, "kokoro");
    EXPECT_TRUE(fault.met());
    if (c.error.empty()) {
      EXPECT_TRUE(loaded) << loaded.error();
      EXPECT_EQ(tts.loaded_model_id(), "kokoro");
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace wendro::tts
