// The engine's shared frame: error display, the vocabulary reader, model-file lookup and the
// session options.
#include <gtest/gtest.h>

#include <fstream>

#include <onnxruntime_cxx_api.h>

#include "corvane/corvane.h"
#include "corvane/model_tdt.h"
#include "corvane/tests/test_support.h"
#include "corvane/vocab.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Replaces any earlier content. The stream is a temporary, so it is flushed and closed at the end
// of the statement and a reader called next sees the whole file. Binary mode keeps "\r\n" and
// invalid UTF-8 bytes exactly as the cases spell them.
void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// The kind and the text are checked separately, because callers may branch on the kind while users
// see only the text. The code 2 given to the ONNX Runtime error does not appear in its text.
TEST(Error, EachKindShowsItsPrefix) {
  const struct {
    Error error;
    Error::Kind kind;
    const char* shown;
  } cases[] = {
      {Error::io(std::make_error_code(std::errc::no_such_file_or_directory)), Error::Kind::Io,
       "IO error: No such file or directory"},
      {Error::onnx_runtime("bad graph", 2), Error::Kind::OnnxRuntime,
       "ONNX Runtime error: bad graph"},
      {Error::audio("too short"), Error::Kind::Audio, "Audio processing error: too short"},
      {Error::model("wrong shape"), Error::Kind::Model, "Model error: wrong shape"},
      {Error::tokenizer("no vocab"), Error::Kind::Tokenizer, "Tokenizer error: no vocab"},
      {Error::config("vocab.txt not found in /m"), Error::Kind::Config,
       "Config error: vocab.txt not found in /m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind);
    EXPECT_EQ(c.error.to_string(), c.shown);
  }
}

// A token's id is its index in the table, so the table is as long as the highest id plus one and
// unused ids hold empty strings. With ids 5, 8 and 2 it has nine entries, three of them filled.
TEST(Vocabulary, ReadsTextIdPairsAndSkipsOtherLines) {
  ScratchDir dir;
  const struct {
    const char* name;
    std::string content;
    std::vector<std::string> tokens;
  } cases[] = {
      {"sparse ids",
       "\u2581the 5\n<blk> 8\nx 2\n",
       {"", "", "x", "", "", "\u2581the", "", "", "<blk>"}},
      {"lines without exactly one space", "\nabc\na b c\na b \nok 1\n", {"", "ok"}},
      {"leading space gives an empty text", " 7\nz 0\n", {"z", "", "", "", "", "", "", ""}},
      {"plus sign", "tok +2\n", {"", "", "tok"}},
      {"later line wins", "a 0\nb 0\n", {"b"}},
      {"CRLF", "a 0\r\nb 1\r\n", {"a", "b"}},
      {"no final newline", "a 0\nb 1", {"a", "b"}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    // The same path is rewritten for each case, so nothing of the previous vocabulary remains.
    write_file(dir.path() / "vocab.txt", c.content);
    auto v = Vocabulary::from_file(dir.path() / "vocab.txt");
    ASSERT_TRUE(v.ok()) << c.name << ": " << v.error().to_string();
    EXPECT_EQ(v->tokens, c.tokens) << c.name;
  }
}

// A line with exactly one space counts as an entry, so a bad id there is an error and not a
// skipped line: "tok " has an empty id, while "abc" in the test above is passed over.
// 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds; 99999999999 does
// fit, and is stopped by the limit of 2^20 - 1 instead.
TEST(Vocabulary, BadLinesFailTheWholeLoad) {
  ScratchDir dir;
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"a 0\ntok \n",
       "Config error: Invalid token ID in vocab: cannot parse integer from empty string"},
      {"tok -1\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"tok +\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"tok 0x1\n", "Config error: Invalid token ID in vocab: invalid digit found in string"},
      {"tok 18446744073709551616\n",
       "Config error: Invalid token ID in vocab: number too large to fit in target type"},
      // Would otherwise ask for a table of 10^11 entries.
      {"tok 99999999999\n",
       "Config error: Invalid token ID in vocab: 99999999999 is above the largest supported id "
       "1048575"},
      {"ok 0\n\xff\xfe 1\n",
       "Config error: Failed to read vocab file: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "vocab.txt", c.content);
    auto v = Vocabulary::from_file(dir.path() / "vocab.txt");
    ASSERT_FALSE(v.ok()) << c.content;
    EXPECT_EQ(v.error().to_string(), c.error);
  }
  // A missing file and a directory fail with different texts. The directory needs its own case
  // because opening one for reading can succeed on Linux, with the failure only showing at the
  // first read.
  auto missing = Vocabulary::from_file(dir.path() / "absent.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().to_string(),
            "Config error: Failed to open vocab file: No such file or directory (os error 2)");
  auto directory = Vocabulary::from_file(dir.path());
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().to_string(),
            "Config error: Failed to open vocab file: " + dir.path().string() +
                " is a directory, not a file");
}

// Fixed names come first, in the order encoder-model.onnx, encoder.onnx, encoder-model.int8.onnx;
// other names are found by the scan. The scan is case-sensitive at the front and wants .onnx at
// the very end, so a weights file ending in .onnx.data is not taken for a graph.
TEST(ModelFiles, EncoderLookupOrderAndScan) {
  const struct {
    std::vector<std::string> files;
    const char* found;  // nullptr: the Config error
  } cases[] = {
      {{"encoder.onnx", "encoder-model.onnx"}, "encoder-model.onnx"},
      {{"encoder-model.int8.onnx", "encoder.onnx"}, "encoder.onnx"},
      {{"encoder-model.int8.onnx"}, "encoder-model.int8.onnx"},
      {{"encoder-fp16.onnx"}, "encoder-fp16.onnx"},
      {{"Encoder.onnx"}, nullptr},
      {{"encoder-model.onnx.data"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case, as a file left from an earlier one could win the lookup.
    ScratchDir dir;
    // The content is a single letter, so the lookup has to go by name alone and must not try to
    // load the graph.
    for (const auto& f : c.files) write_file(dir.path() / f, "x");
    auto found = ParakeetTDTModel::find_encoder(dir.path());
    if (c.found) {
      ASSERT_TRUE(found.ok()) << c.found;
      EXPECT_EQ(*found, dir.path() / c.found);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().to_string(),
                "Config error: No encoder model found in " + dir.path().string());
    }
  }
  // A directory that does not exist gives the same error as one without an encoder.
  auto absent = ParakeetTDTModel::find_encoder("/nonexistent/model");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().to_string(),
            "Config error: No encoder model found in /nonexistent/model");
}

// The first three cases each pit two neighbours of the order against each other, which together
// fix it: decoder_joint-model.onnx, decoder_joint-model.int8.onnx, decoder_joint.onnx,
// decoder-model.onnx. The preferred file is listed second, so creation order cannot explain the
// result.
TEST(ModelFiles, DecoderJointLookupOrder) {
  const struct {
    std::vector<std::string> files;
    const char* found;
  } cases[] = {
      {{"decoder-model.onnx", "decoder_joint.onnx"}, "decoder_joint.onnx"},
      {{"decoder_joint.onnx", "decoder_joint-model.int8.onnx"}, "decoder_joint-model.int8.onnx"},
      {{"decoder_joint-model.int8.onnx", "decoder_joint-model.onnx"}, "decoder_joint-model.onnx"},
      {{"decoder-model.onnx"}, "decoder-model.onnx"},
      {{"decoder_joint-fp16.onnx"}, nullptr},  // no scan for this file
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    for (const auto& f : c.files) write_file(dir.path() / f, "x");
    auto found = ParakeetTDTModel::find_decoder_joint(dir.path());
    if (c.found) {
      ASSERT_TRUE(found.ok());
      EXPECT_EQ(*found, dir.path() / c.found);
    } else {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().to_string(),
                "Config error: No decoder_joint model found in " + dir.path().string());
    }
  }
}

TEST(SessionOptions, DefaultsAndTheHook) {
  const ModelConfig defaults = model_config_default_params();
  EXPECT_EQ(defaults.intra_op_threads, 4u);
  EXPECT_EQ(defaults.inter_op_threads, 1u);
  EXPECT_FALSE(defaults.session_hook);

  // The hook sees the builder after the engine's own settings, for every session; its error
  // ends the load.
  int calls = 0;
  ModelConfig config = defaults;
  // The lambda holds a reference to calls, so it must not run after this test has returned; the
  // config shares ownership of the hook through the pointer.
  config.session_hook =
      std::make_shared<const SessionHook>([&](OrtSessionOptions* builder) -> Status {
        EXPECT_NE(builder, nullptr);
        ++calls;
        return {};
      });
  ASSERT_TRUE(ParakeetTDT::from_pretrained(testing::kFixtures / "tdt", config).ok());
  EXPECT_EQ(calls, 2);  // encoder and decoder-joint

  // Replaces the counting hook. The error must come back with its kind and text unchanged, not
  // wrapped in a message about loading.
  config.session_hook = std::make_shared<const SessionHook>(
      [](OrtSessionOptions*) -> Status { return Error::onnx_runtime("refused by hook"); });
  auto refused = ParakeetTDT::from_pretrained(testing::kFixtures / "tdt", config);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "ONNX Runtime error: refused by hook");
}

// A streaming dictation runs one short step per chunk: workers spinning between the steps held a
// core busy while the model waited for audio.
TEST(SessionOptions, IdleWorkersSleepInsteadOfSpinning) {
  const OrtApi& api = Ort::GetApi();
  std::vector<std::string> seen;
  ModelConfig config = model_config_default_params();
  // Reads the settings back from the builder inside the hook, the point at which the engine has
  // already applied its own.
  config.session_hook =
      std::make_shared<const SessionHook>([&](OrtSessionOptions* builder) -> Status {
        for (const char* key :
             {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"}) {
          char value[16] = {};
          // In and out: the call takes the buffer's capacity here and writes back the length of
          // the value, so it is set again for each key.
          std::size_t size = sizeof value;
          OrtStatus* st = api.GetSessionConfigEntry(builder, key, value, &size);
          // A non-null status belongs to the caller and has to be released. The failure is
          // recorded as text, so a key that was not set shows up by name in the final comparison.
          if (st) {
            api.ReleaseStatus(st);
            seen.push_back(std::string(key) + " unset");
          } else {
            seen.push_back(std::string(key) + "=" + value);
          }
        }
        return {};
      });
  ASSERT_TRUE(ParakeetTDT::from_pretrained(testing::kFixtures / "tdt", config).ok());
  const std::vector<std::string> off = {"session.intra_op.allow_spinning=0",
                                        "session.inter_op.allow_spinning=0"};
  // The order matters in the comparison: intra-op then inter-op for the first session, then the
  // same pair for the second, four entries in all.
  std::vector<std::string> want = off;
  want.insert(want.end(), off.begin(), off.end());  // encoder and decoder-joint
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace corvane
