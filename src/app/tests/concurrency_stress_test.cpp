// Many threads at once on the shared parts, for the ThreadSanitizer run (make test-tsan) as much
// as for the plain suite: page sockets against the bridge and the command table, model
// downloads while the settings are written, speaking and stopping from several threads, and the
// language model switched between two models under concurrent calls. Each checks that every call
// was answered as it should be; under the sanitizer any data race stops the run.
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/tests/ws_client.h"
#include "src/commands/commands.h"
#include "src/llm/llm.h"
#include "src/models/models.h"
#include "src/store/json.h"
#include "src/store/settings.h"
#include "src/tests/app_fixture.h"
#include "src/tests/bridge_app.h"
#include "src/tests/http_test_server.h"
#include "src/tests/store_test_util.h"
#include "src/tts/tests/tts_test_host.h"
#include "src/tts/tts.h"

namespace wendro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using OJson = nlohmann::ordered_json;

TEST(ConcurrencyStress, PageSocketsAgainstTheCommandTable) {
  testing::TempHome home;
  constexpr int kPages = 8;
  testing::BridgeApp core(kPages);
  ASSERT_EQ(core.error(), "");
  constexpr int kRounds = 25;  // of six calls each
  std::atomic<int> answered{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> pages;
  for (int i = 0; i < kPages; ++i) {
    pages.emplace_back([&, i] {
      testing::WsClient c;
      if (!c.connect(core.port(), core.socket_path("page-" + std::to_string(i)), core.origin())) {
        failed += kRounds * 6;
        return;
      }
      auto check = [&](const OJson& r) {
        if (r.contains("result"))
          ++answered;
        else
          ++failed;
        return r;
      };
      for (int n = 0; n < kRounds; ++n) {
        const std::string tag = std::to_string(i) + "_" + std::to_string(n);
        OJson s = check(c.call("get_settings"));
        if (s.contains("result")) {
          OJson changed = s["result"];
          changed["ttsSpeed"] = 1.0 + 0.01 * i;
          check(c.call("update_settings", {{"settings", changed}}));
        } else {
          ++failed;
        }
        check(c.call("add_snippet", {{"trigger", "t" + tag}, {"title", "T"}, {"body", "B"}}));
        check(c.call("get_snippets"));
        check(c.call("add_vocabulary_word", {{"word", "w" + tag}}));
        check(c.call("get_modes"));
      }
    });
  }
  for (auto& t : pages) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(answered.load(), kPages * kRounds * 6);

  testing::WsClient after;
  ASSERT_TRUE(after.connect(core.port(), core.socket_path("settings"), core.origin()));
  EXPECT_EQ(after.call("get_snippets")["result"].size(), std::size_t{kPages * kRounds})
      << "every snippet added is stored";
  EXPECT_EQ(after.call("get_vocabulary")["result"].size(), std::size_t{kPages * kRounds});
}

TEST(ConcurrencyStress, DownloadsWhileTheSettingsAreWritten) {
  testing::HttpTestServer server;
  testing::TestApp t;
  t.setup();
  const char* saved_hub = std::getenv("WENDRO_MODEL_HUB_URL");
  std::string saved = saved_hub ? saved_hub : "";
  ::setenv("WENDRO_MODEL_HUB_URL", server.base_url().c_str(), 1);
  ::unsetenv("WENDRO_WHISPER_REPO");
  const std::vector<std::string> ids = {"whisper-tiny", "whisper-small"};
  for (const auto& id : ids) {
    auto m = *model_catalog::find_model(id);
    for (const auto& f : m.files)
      server.serve("/" + m.repo + "/resolve/main/" + f, std::string(400000, id.back()));
  }

  // The main loop, where the synchronous commands run.
  std::atomic<bool> done{false};
  std::thread main_loop([&] {
    while (!done) {
      t.shell().run_pending();
      std::this_thread::sleep_for(200us);
    }
    t.shell().run_pending();
  });
  auto call = [&](const std::string& cmd, platform::Json args) {
    auto r = t.shell().invoke("settings", cmd, std::move(args), false);
    EXPECT_TRUE(r->wait(60s)) << cmd;
    return r;
  };

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (const auto& id : ids)
    threads.emplace_back([&, id] {
      if (!call("download_model", {{"modelId", id}})->ok()) ++failures;
    });
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      for (int n = 0; n < 40; ++n) {
        auto s = call("get_settings", platform::Json::object());
        if (!s->ok()) {
          ++failures;
          continue;
        }
        platform::Json changed = s->result();
        changed["language"] = (n + w) % 2 ? "de" : "en";
        if (!call("update_settings", {{"settings", changed}})->ok()) ++failures;
        if (!call("get_downloaded_models", platform::Json::object())->ok()) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  done = true;
  main_loop.join();
  if (saved_hub)
    ::setenv("WENDRO_MODEL_HUB_URL", saved.c_str(), 1);
  else
    ::unsetenv("WENDRO_MODEL_HUB_URL");

  EXPECT_EQ(failures.load(), 0);
  for (const auto& id : ids)
    EXPECT_TRUE(models::is_model_downloaded(*model_catalog::find_model(id))) << id;
  auto parsed = json::parse(testing::read_file(settings::settings_path()));
  ASSERT_TRUE(parsed) << "the settings file is whole";
  EXPECT_TRUE(settings_from_json(*parsed));
}

TEST(ConcurrencyStress, SpeakAndStopFromSeveralThreads) {
  tts::testing::ModelDir dir("stress");
  auto host = std::make_shared<tts::testing::TestHost>();
  host->dirs["kokoro"] = dir.path();
  TtsManager tts;
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> speakers;
  for (int i = 0; i < 2; ++i)
    speakers.emplace_back([&, i] {
      for (int n = 0; n < 12; ++n) {
        auto r = tts.speak(host, "kokoro", i ? "Hello there. And more." : "One, two.", "af_heart",
                           1.0f, "en");
        if (!r) ++failures;
      }
    });
  std::thread stopper([&] {
    while (!done) {
      tts.stop();
      std::this_thread::sleep_for(3ms);
    }
  });
  std::thread watcher([&] {
    while (!done) {
      (void)tts.is_speaking();
      (void)tts.loaded_model_id();
      std::this_thread::sleep_for(1ms);
    }
  });
  for (auto& s : speakers) s.join();
  done = true;
  stopper.join();
  watcher.join();
  EXPECT_EQ(failures.load(), 0);
  tts.stop();
  EXPECT_FALSE(tts.is_speaking());
  ASSERT_TRUE(tts.speak(host, "kokoro", "Still works.", "af_heart", 1.0f, "en"));
  tts.stop();
}

class LlmHostForStress : public LlmHost {
 public:
  explicit LlmHostForStress(fs::path models) : models_(std::move(models)) {}
  Result<fs::path> model_dir(const std::string& id) const override { return models_ / id; }
  std::optional<std::uint64_t> idle_unload_secs() const override { return 1; }
  void arm_fast_exit() const override {}

 private:
  fs::path models_;
};

TEST(ConcurrencyStress, LanguageModelSwitchesUnderConcurrentCalls) {
  // One CPU for these threads and the library's: the miniature models gain nothing from more.
  cpu_set_t saved, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);

  testing::TempHome home;
  const fs::path models = home.root() / "models";
  for (const char* id : {"script", "preamble"}) {
    fs::create_directories(models / id);
    fs::create_symlink(fs::path(WENDRO_FIXTURES_DIR) / "llm" / (std::string("llm-") + id + ".gguf"),
                       models / id / "model.gguf");
  }
  LlmHostForStress host(models);
  LlmManager llm;
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  // Each load of the miniature models takes seconds under ThreadSanitizer: few calls, but each
  // meets a load or a switch of the other thread's model.
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&, i] {
      Prompt p;
      p.add_template("delta");
      // Alternate ids: each call drops the other model and loads its own.
      if (!llm.generate(host, i % 2 ? "script" : "preamble", p, 3)) ++failures;
    });
  std::thread watcher([&] {
    for (int n = 0; n < 200; ++n) {
      (void)llm.loaded_model_id();
      (void)llm.last_used_secs();
      std::this_thread::sleep_for(2ms);
    }
  });
  for (auto& c : callers) c.join();
  watcher.join();
  EXPECT_EQ(failures.load(), 0);
  // The idle unload falls due a second later and must find nothing in use.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (llm.unload_scheduled_at() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(llm.loaded_model_id(), std::nullopt);
  sched_setaffinity(0, sizeof saved, &saved);
}

}  // namespace
}  // namespace wendro
