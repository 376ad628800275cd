// The language-model commands as the pages call them: exact texts without a configured model,
// with the model missing, and answers from a scripted model in the catalog model's folder.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <fstream>

#include "src/llm/llm.h"
#include "src/models/models.h"
#include "src/tests/app_fixture.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::TestApp;
using Json = platform::Json;

namespace {

const Json kText = {{"text", "um hello world"}};

struct Call {
  std::string command;
  Json args;
};
const std::vector<Call> kModelCalls = {
    {"enhance_text", kText},
    {"enhance_with_context", {{"text", "hello"}, {"context", "Dear Ann"}}},
    {"format_text", kText},
    {"command_mode", {{"selectedText", "some text"}, {"command", "shorten"}}},
    {"suggest_snippet_body", {{"trigger", "sig"}, {"description", "my signature"}}},
};

class LlmCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // One CPU: the miniature model gains nothing from threads (see llm_test.cpp).
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    t.setup();
    // Enhancement on, and no idle-unload thread outliving the test with the process's backend.
    change([](Json& s) {
      s["enhancementMode"] = "full";
      s["idleUnloadSecs"] = 0;
    });
  }

  template <typename F>
  void change(F f) {
    Json s = settings_to_json(t.state().settings.copy());
    f(s);
    ASSERT_TRUE(t.call("update_settings", {{"settings", s}})->ok());
  }

  fs::path model_folder() { return *models::model_dir("llm-qwen3-4b"); }

  TestApp t;
};

}  // namespace

TEST_F(LlmCommands, NoModelConfigured) {
  change([](Json& s) { s["llmModelId"] = ""; });
  for (const auto& c : kModelCalls) {
    auto r = t.call(c.command, c.args);
    ASSERT_TRUE(r->answered()) << c.command;
    EXPECT_EQ(r->error(), c.command == "suggest_snippet_body"
                              ? "No LLM model configured"
                              : "Cannot read LLM model dir: Unknown model: ")
        << c.command;
  }
  EXPECT_EQ(t.call("check_llm_ready")->result(), Json(false));
  // Off answers with the text as sent, whatever the model.
  change([](Json& s) { s["enhancementMode"] = "off"; });
  EXPECT_EQ(t.call("enhance_text", kText)->result(), Json("um hello world"));
}

TEST_F(LlmCommands, ModelMissing) {
  for (const auto& c : kModelCalls) {
    auto r = t.call(c.command, c.args);
    ASSERT_TRUE(r->answered()) << c.command;
    EXPECT_EQ(r->error(), "Cannot read LLM model dir: No such file or directory (os error 2)") << c.command;
  }
  fs::create_directories(model_folder());
  std::ofstream(model_folder() / "Qwen3-4B-Q4_K_M.gguf.downloading") << "partial";
  for (const auto& c : kModelCalls) {
    EXPECT_EQ(t.call(c.command, c.args)->error(),
              "No .gguf model file found in " + model_folder().string() +
                  ". Please download the model first.")
        << c.command;
  }
  EXPECT_EQ(t.call("check_llm_ready")->result(), Json(false));
}

TEST_F(LlmCommands, AnswersFromTheModel) {
  fs::create_directories(model_folder());
  fs::create_symlink(fs::path(WENDRO_FIXTURES_DIR) / "llm" / "llm-script.gguf",
                     model_folder() / "Qwen3-4B-Q4_K_M.gguf");
  EXPECT_EQ(t.call("check_llm_ready")->result(), Json(true));
  for (const auto& c : kModelCalls) {
    auto r = t.call(c.command, c.args);
    ASSERT_TRUE(r->ok()) << c.command << ": " << r->error();
    EXPECT_EQ(r->result(), Json("Hello world.")) << c.command;
  }
  EXPECT_EQ(t.state().llm->loaded_model_id(), "llm-qwen3-4b");
  EXPECT_TRUE(fast_exit_armed());
}
