// Model downloads against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "src/models/models.h"
#include "src/tests/file_size_limit.h"
#include "src/tests/http_test_server.h"
#include "src/tests/store_test_util.h"
#include "src/tests/test_support.h"

namespace fs = std::filesystem;
using namespace wendro;
using wendro::testing::HttpTestServer;
using wendro::testing::log_text;
using wendro::testing::read_file;
using wendro::testing::TempHome;
using wendro::testing::write_file;
using Behaviour = HttpTestServer::Behaviour;

namespace {

// Splits at newlines without adding an empty element for a trailing one, so a log nothing was
// written to gives an empty vector. The test of unknown ids relies on that.
std::vector<std::string> log_lines() {
  std::istringstream in(log_text());
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Counts lines, not occurrences: each comparison adds 0 or 1, so a needle found twice in one line
// still counts once. The log is not reset between downloads of a test, so a count covers
// everything the test has logged so far.
int log_lines_with(std::string_view needle) {
  int n = 0;
  for (const auto& l : log_lines()) n += l.find(needle) != std::string::npos;
  return n;
}

// Every file below `dir` whose name ends in ".downloading".
std::vector<fs::path> temp_files(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // With the error_code overload a missing directory becomes an empty range instead of an
  // exception, so callers may ask about a model folder that was never created. An empty result
  // therefore does not show that the folder exists.
  for (auto& e : fs::recursive_directory_iterator(dir, ec))
    if (e.path().string().ends_with(".downloading")) out.push_back(e.path());
  return out;
}

// Deterministic content of a given size, different per file.
std::string content(std::size_t size, char seed) {
  std::string s(size, '\0');
  // The pattern repeats after 251 bytes, as 7 and 251 share no factor: seed 'a' (97) gives 97,
  // 104, 111 and so on. 251 is not a power of two, so a chunk lost or written at a wrong offset
  // of, say, 4096 bytes shifts the pattern by 80 places and shows up in the comparison. Two
  // different seeds differ at every position.
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + (i * 7) % 251);
  return s;
}

// One parsed "model-download-progress" payload. The figures are those of a single file, not of the
// whole model, so they start again with each file.
struct Progress {
  std::string model_id;
  double progress;
  // Zero when the server announced no length; `progress` then stays 0 as well.
  std::uint64_t total;
  std::uint64_t downloaded;
};

// The fixture gives each test its own home folder, local server and event recorder; gtest builds a
// new object per test, so nothing carries over from one to the next. A test registers responses on
// `server`, calls models::download() and then compares four traces of it: the returned status, the
// requests the server saw, the events and the files on disk. Settings, not arguments, lead the
// download to the local server.
class ModelDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server is a member and so already exists when SetUp runs; its address is known only
    // then, which is why the settings are made here.
    home.set("WENDRO_MODEL_HUB_URL", server.base_url());
    home.set("WENDRO_CMUDICT_URL", server.base_url() + "/dict/cmudict-0.7b");
    // A repository set in the environment of the machine running the tests would change the
    // request paths the tests expect, so these start without a value.
    for (const char* s : {"WENDRO_PARAKEET_TDT_REPO", "WENDRO_EOU_REPO", "WENDRO_WHISPER_REPO",
                          "WENDRO_KOKORO_REPO", "WENDRO_QWEN3_REPO"})
      home.set(s, std::nullopt);
    log::init(home.log_dir());
  }

  // Dereferences the lookup unchecked, so `id` must be in the catalog. Returning a copy lets a
  // test hold on to the entry while downloads run.
  model_catalog::ModelDefinition entry(std::string_view id) {
    return *model_catalog::find_model(id);
  }
  // Computes the path without creating it: the end-of-utterance test calls this and still expects
  // the folder to be absent. Like entry(), it takes known ids only.
  fs::path dir(std::string_view id) { return models::model_dir(id).value(); }
  // Builds the path under which the server is given a file and under which it records the request,
  // so both sides of a comparison use the same text. Repository "ggerganov/whisper.cpp" and file
  // "ggml-small.bin" give "/ggerganov/whisper.cpp/resolve/main/ggml-small.bin".
  static std::string hub_path(const model_catalog::ModelDefinition& m, const std::string& file) {
    return "/" + m.repo + "/resolve/main/" + file;
  }
  // The full address, as error messages and "Downloading" log lines spell it.
  std::string url(const model_catalog::ModelDefinition& m, const std::string& file) {
    return server.base_url() + hub_path(m, file);
  }

  // Keeps the order in which the events were emitted. A payload that lacks one of the four keys
  // makes the JSON conversion throw, which fails the test rather than yielding a zero.
  std::vector<Progress> progress_events() {
    std::vector<Progress> out;
    for (const auto& e : events.events()) {
      if (e.name != "model-download-progress") continue;
      auto j = nlohmann::json::parse(e.payload_json);
      out.push_back({j["modelId"], j["progress"], j["totalBytes"], j["downloadedBytes"]});
    }
    return out;
  }
  // `other` downloaded, then every file of `m` served, the second large enough to be cut in its
  // middle; the bodies of `m`'s files.
  std::vector<std::string> serve_beside_a_downloaded_model(
      const model_catalog::ModelDefinition& other, const model_catalog::ModelDefinition& m) {
    // The file name is fixed, so `other` has to be the whisper-tiny entry. The callers later
    // compare its file with the same content(20000, 'o') to see that it was left alone.
    server.serve(hub_path(other, "ggml-tiny.bin"), content(20000, 'o'));
    EXPECT_TRUE(models::download(events, other.id).ok());
    std::vector<std::string> bodies;
    for (std::size_t i = 0; i < m.files.size(); ++i) {
      // The second body is 1 << 20 = 1048576 bytes and the others 5000, so a fault can be placed
      // inside the second file while the first is already complete. The seeds 'a', 'b', 'c' and so
      // on tell the bodies apart.
      bodies.push_back(content(i == 1 ? 1 << 20 : 5000, static_cast<char>('a' + i)));
      server.serve(hub_path(m, m.files[i]), bodies[i]);
    }
    return bodies;
  }

  // Covers all downloads since the recorder was created or last cleared, so a test with several
  // failures and one success expects 1.
  int complete_events() {
    int n = 0;
    for (const auto& e : events.events()) n += e.name == "model-download-complete";
    return n;
  }

  TempHome home;
  HttpTestServer server;
  // Gathers the events of every download it is passed to; a test that needs the figures of one run
  // alone has to clear it in between.
  RecordingEventSink events;
};

}  // namespace

TEST_F(ModelDownload, FetchesEveryFileWithRisingProgressThenCompletes) {
  auto m = entry("parakeet-tdt-0.6b-v3");
  // The four lengths all differ, so a change of totalBytes in the events marks the step from one
  // file to the next. The first is large enough for several chunks, the last only 10 bytes for an
  // exact payload check.
  const std::vector<std::string> bodies = {content(300000, 'a'), content(1000, 'b'),
                                           content(70000, 'c'), content(10, 'd')};
  for (std::size_t i = 0; i < m.files.size(); ++i) server.serve(hub_path(m, m.files[i]), bodies[i]);

  auto st = models::download(events, m.id);
  ASSERT_TRUE(st.ok()) << st.error();

  std::vector<std::string> expected_requests;
  for (const auto& f : m.files) expected_requests.push_back(hub_path(m, f));
  // Comparing whole lists checks the catalog order and also that no file was asked for twice and
  // nothing else was requested.
  EXPECT_EQ(server.requests(), expected_requests);
  for (std::size_t i = 0; i < m.files.size(); ++i)
    EXPECT_EQ(read_file(dir(m.id) / m.files[i]), bodies[i]) << m.files[i];
  EXPECT_TRUE(temp_files(dir(m.id)).empty());
  EXPECT_TRUE(models::is_model_downloaded(m));

  // One rising series per file, each ending at exactly 1 with its own length.
  auto progress = progress_events();
  ASSERT_GT(progress.size(), 4u);  // the big file arrives in several chunks
  std::vector<std::vector<Progress>> series;
  for (const auto& p : progress) {
    // A new series starts when the total changes or the byte count fails to rise. After 300000 of
    // 300000, an event with a total of 1000 opens the second series. A repeated or falling count
    // within one file would also open one, and the size check below would then fail.
    if (series.empty() || p.total != series.back().back().total ||
        p.downloaded <= series.back().back().downloaded)
      series.emplace_back();
    series.back().push_back(p);
  }
  ASSERT_EQ(series.size(), bodies.size());
  for (std::size_t i = 0; i < series.size(); ++i) {
    SCOPED_TRACE(m.files[i]);
    double last = 0;
    for (const auto& p : series[i]) {
      EXPECT_EQ(p.model_id, m.id);
      EXPECT_EQ(p.total, bodies[i].size());
      EXPECT_GE(p.progress, last);
      EXPECT_LE(p.progress, 1.0);
      last = p.progress;
    }
    EXPECT_EQ(series[i].back().downloaded, bodies[i].size());
    // Exact comparison is sound for a double here, because a length divided by itself is precisely
    // 1.0.
    EXPECT_EQ(series[i].back().progress, 1.0);
  }
  // Has to be an ASSERT: back() on an empty vector is undefined behaviour.
  ASSERT_FALSE(events.events().empty());
  EXPECT_EQ(events.events().back().name, "model-download-complete");
  EXPECT_EQ(events.events().back().payload_json, R"({"modelId":"parakeet-tdt-0.6b-v3"})");
  EXPECT_EQ(complete_events(), 1);
  // The exact payload of the last chunk of the small file.
  auto all = events.events();
  // The completion event is the last one, so the one before it is the final progress event, that
  // of the 10-byte fourth file. Comparing the raw text also pins down the key order and the
  // spelling "1.0", which parsing would hide.
  EXPECT_EQ(
      all[all.size() - 2].payload_json,
      R"({"modelId":"parakeet-tdt-0.6b-v3","progress":1.0,"totalBytes":10,"downloadedBytes":10})");
  EXPECT_EQ(log_lines_with("[wendro_lib::models][INFO] Downloading " + url(m, "vocab.txt") +
                           " -> " + (dir(m.id) / "vocab.txt.downloading").string()),
            1);
}

// The hub's paths of the public repositories, spelled out: a wrong repository id or path layout
// would fetch nothing from the real hub.
TEST_F(ModelDownload, PublicRepositoryPathsOnTheHub) {
  // Literal paths instead of hub_path(), which builds on the catalog entry and would repeat a
  // mistake made there. The last path of the Kokoro case lies outside the repository layout, since
  // the dictionary has its own address setting.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"parakeet-tdt-0.6b-v3",
       {"/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/encoder-model.onnx",
        "/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/encoder-model.onnx.data",
        "/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/decoder_joint-model.onnx",
        "/istupakov/parakeet-tdt-0.6b-v3-onnx/resolve/main/vocab.txt"}},
      {"whisper-small", {"/ggerganov/whisper.cpp/resolve/main/ggml-small.bin"}},
      {"llm-qwen3-4b", {"/Qwen/Qwen3-4B-GGUF/resolve/main/Qwen3-4B-Q4_K_M.gguf"}},
      {"kokoro-v1-0-q8f16",
       {"/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/onnx/model_q8f16.onnx",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/tokenizer.json",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/voices/af_heart.bin",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/voices/af_sky.bin",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/voices/am_adam.bin",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/voices/am_michael.bin",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/voices/bf_emma.bin",
        "/onnx-community/Kokoro-82M-v1.0-ONNX/resolve/main/voices/bm_daniel.bin",
        "/dict/cmudict-0.7b"}},
  };
  for (const auto& [id, paths] : cases) {
    SCOPED_TRACE(id);
    // Each model's list is compared by itself, so the requests of the case before must go.
    server.clear_requests();
    for (const auto& p : paths) server.serve(p, "x");
    auto st = models::download(events, id);
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(server.requests(), paths);
  }
}

TEST_F(ModelDownload, EndOfUtteranceModelNeedsItsRepositorySetting) {
  auto st = models::download(events, "parakeet-eou-120m");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "No model repository is set for Parakeet EOU 120M: set WENDRO_EOU_REPO to the id of "
            "one that serves its files");
  // The refusal comes before any network or disk work: no request was sent and no model folder was
  // made.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir("parakeet-eou-120m")));

  // The setting is looked up when a download starts, so the same process picks up the new value
  // without a restart.
  home.set("WENDRO_EOU_REPO", "someone/eou");
  const std::vector<std::string> paths = {
      "/someone/eou/resolve/main/realtime_eou_120m-v1-onnx/encoder.onnx",
      "/someone/eou/resolve/main/realtime_eou_120m-v1-onnx/decoder_joint.onnx",
      "/someone/eou/resolve/main/realtime_eou_120m-v1-onnx/tokenizer.json"};
  for (const auto& p : paths) server.serve(p, "x");
  st = models::download(events, "parakeet-eou-120m");
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(server.requests(), paths);
}

// The files are fetched one after another and the first failure ends the run: file 0 is stored,
// file 1 gives 404, files 2 and 3 are never requested.
TEST_F(ModelDownload, NotFoundOnTheSecondFileStopsThere) {
  auto m = entry("parakeet-tdt-0.6b-v3");
  for (std::size_t i = 0; i < m.files.size(); ++i)
    if (i != 1) server.serve(hub_path(m, m.files[i]), content(5000, 'a'));

  auto st = models::download(events, m.id);
  ASSERT_FALSE(st.ok());
  // The message names the file that failed. The log line checked below puts the model id in front
  // of this same text.
  const std::string expected = "Download failed for " + url(m, m.files[1]) + ": HTTP 404 Not Found";
  EXPECT_EQ(st.error(), expected);
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{hub_path(m, m.files[0]), hub_path(m, m.files[1])}));
  // A finished file survives the failure of a later one, which is what lets the next attempt skip
  // it.
  EXPECT_EQ(read_file(dir(m.id) / m.files[0]), content(5000, 'a'));
  EXPECT_FALSE(fs::exists(dir(m.id) / m.files[1]));
  EXPECT_TRUE(temp_files(dir(m.id)).empty());
  EXPECT_EQ(complete_events(), 0);
  EXPECT_EQ(log_lines_with("[ERROR]"), 1);
  EXPECT_EQ(
      log_lines_with("[wendro_lib::models][ERROR] Download failed for parakeet-tdt-0.6b-v3: " +
                     expected + " \u2014 cleaning up temp files"),
      1);

  // The next attempt fetches only what is missing.
  server.serve(hub_path(m, m.files[1]), "now here");
  ASSERT_TRUE(models::download(events, m.id).ok());
  auto reqs = server.requests();
  // The first two entries belong to the failed attempt. What remains is files 1, 2 and 3; file 0
  // is already on disk and is not requested again.
  EXPECT_EQ(std::vector<std::string>(reqs.begin() + 2, reqs.end()),
            (std::vector<std::string>{hub_path(m, m.files[1]), hub_path(m, m.files[2]),
                                      hub_path(m, m.files[3])}));
}

// Without a length no fraction can be formed, so `progress` and `total` stay 0 in each event and
// only the byte count moves. The download still ends as a success.
TEST_F(ModelDownload, WithoutContentLengthProgressStaysZero) {
  auto m = entry("whisper-tiny");
  const std::string body = content(200000, 'w');
  server.serve(hub_path(m, "ggml-tiny.bin"), body, Behaviour::NoLength);

  auto st = models::download(events, m.id);
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(dir(m.id) / "ggml-tiny.bin"), body);
  auto progress = progress_events();
  ASSERT_FALSE(progress.empty());
  std::uint64_t last = 0;
  for (const auto& p : progress) {
    EXPECT_EQ(p.progress, 0.0);
    EXPECT_EQ(p.total, 0u);
    // Strictly greater, starting from 0: an event must report new bytes, so an empty or repeated
    // one would fail here.
    EXPECT_GT(p.downloaded, last);
    last = p.downloaded;
  }
  EXPECT_EQ(last, body.size());
  EXPECT_EQ(complete_events(), 1);
}

TEST_F(ModelDownload, ConnectionDroppedMidFileLeavesNoFile) {
  auto m = entry("whisper-tiny");
  server.serve(hub_path(m, "ggml-tiny.bin"), content(100000, 'w'), Behaviour::DropMidway, 40000);

  auto st = models::download(events, m.id);
  ASSERT_FALSE(st.ok());
  // rfind with position 0 looks only at the start of the string, so this is a prefix test. The
  // rest of the message is the transport's own wording and is not fixed here.
  EXPECT_EQ(st.error().rfind("Download stream error: ", 0), 0u) << st.error();
  EXPECT_FALSE(fs::exists(dir(m.id) / "ggml-tiny.bin"));
  EXPECT_TRUE(temp_files(dir(m.id)).empty());
  EXPECT_FALSE(models::is_model_downloaded(m));
  // The announced 100000 bytes never arrive in full, so no event may claim completion. The loop
  // also passes when no event was emitted at all.
  for (const auto& p : progress_events()) EXPECT_LT(p.progress, 1.0);
  EXPECT_EQ(complete_events(), 0);
}

// The same silence gives two different errors: once the head has been received it is a stream
// error, before that it is a failed request that names the address.
TEST_F(ModelDownload, StalledTransfersFail) {
  auto m = entry("whisper-tiny");
  models::DownloadOptions quick;
  // Short enough for a quick test; the messages print it in seconds, so 300 ms appears as "0.3 s".
  quick.stall_timeout = std::chrono::milliseconds(300);

  // Silent in the middle of the body.
  server.serve(hub_path(m, "ggml-tiny.bin"), content(100000, 'w'), Behaviour::Stall, 10000);
  // The steady clock does not jump when the system time is changed, so the measured span can be
  // trusted as a duration.
  auto start = std::chrono::steady_clock::now();
  auto st = models::download(events, m.id, quick);
  auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Download stream error: no data received for 0.3 s");
  EXPECT_LT(elapsed, std::chrono::seconds(60));  // the stall's own limit, not the server's end
  EXPECT_FALSE(fs::exists(dir(m.id) / "ggml-tiny.bin"));
  EXPECT_TRUE(temp_files(dir(m.id)).empty());

  // Silent before answering at all.
  HttpTestServer::Response silent;
  silent.behaviour = Behaviour::Silent;
  server.set(hub_path(m, "ggml-tiny.bin"), silent);
  // This also shows that the stalled run gave up its claim on the model; otherwise the answer
  // would be that it is already being downloaded.
  st = models::download(events, m.id, quick);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(),
            "Download failed for " + url(m, "ggml-tiny.bin") + ": no response for 0.3 s");
  EXPECT_EQ(complete_events(), 0);
}

// Hubs that never fall silent yet never finish: a byte now and then, header lines without end,
// interim answers without end. Each fails after the (here shortened) limits and leaves the model
// free for the next attempt.
TEST_F(ModelDownload, TricklingHubsFail) {
  using std::chrono::milliseconds;
  auto m = entry("whisper-tiny");
  models::DownloadOptions quick;
  // Longer than the other two limits, so that they decide the cases: with data arriving every 200
  // ms or 20 ms, a 5 s silence never occurs.
  quick.stall_timeout = std::chrono::seconds(5);
  // One byte every 200 ms is about 5 bytes per second, far below 1024, so the first case fails
  // once the 2 s window has passed.
  quick.min_bytes_per_second = 1024;
  quick.min_rate_window = std::chrono::seconds(2);
  // Bounds the wait for the complete head as a whole, however much arrives meanwhile. At one line
  // every 20 ms, some 50 header lines fit into this second without ending it.
  quick.head_timeout = std::chrono::seconds(1);
  const std::string failed = "Download failed for " + url(m, "ggml-tiny.bin") + ": ";
  struct Case {
    const char* what;
    HttpTestServer::Response response;
    std::string error;
  };
  // In the first case the head is complete, so the failure is a stream error. In the other two the
  // final head never ends; a "100 Continue" is only an interim answer in HTTP and does not count
  // as one. Those errors name the address instead.
  const Case cases[] = {
      {"a byte every 200 ms",
       HttpTestServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", "x", milliseconds(200)),
       "Download stream error: Operation too slow. Less than 1024 bytes/sec transferred the last 2 "
       "seconds"},
      {"header lines without end",
       HttpTestServer::raw("HTTP/1.1 200 OK\r\n", "X-Pad: 1\r\n", milliseconds(20)),
       failed + "no complete response head within 1 s"},
      {"interim answers without end",
       HttpTestServer::raw("", "HTTP/1.1 100 Continue\r\n\r\n", milliseconds(20)),
       failed + "no complete response head within 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.set(hub_path(m, "ggml-tiny.bin"), c.response);
    auto start = std::chrono::steady_clock::now();
    auto st = models::download(events, m.id, quick);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    // A generous ceiling for slow machines; the configured limits themselves amount to a few
    // seconds.
    EXPECT_LT(elapsed, std::chrono::seconds(30));
    EXPECT_FALSE(fs::exists(dir(m.id) / "ggml-tiny.bin"));
    EXPECT_TRUE(temp_files(dir(m.id)).empty());
  }
  server.serve(hub_path(m, "ggml-tiny.bin"), "tiny");
  EXPECT_TRUE(models::download(events, m.id, quick).ok());
  // Counted over all four attempts, so it also shows that none of the three failures announced a
  // completion.
  EXPECT_EQ(complete_events(), 1);
}

// A file may hold at most its bound: a body without a length is stopped once it passes it, an
// announced length above it is refused before anything is written, and a file of exactly the
// bound is taken. The files fetched before stay; no temporary file is left.
TEST_F(ModelDownload, AFileGrowingPastItsBoundIsStopped) {
  auto m = entry("parakeet-tdt-0.6b-v3");
  models::DownloadOptions bounded;
  // The bound applies to each file separately and is inclusive: 100000 bytes are taken, while a
  // message speaks of "more than 100000 bytes".
  bounded.max_file_bytes = 100000;
  const std::string second = url(m, m.files[1]);
  struct Case {
    const char* what;
    std::size_t size;
    Behaviour behaviour;
    std::string error;  // empty: taken
  };
  // The two refusals differ in when they happen: without a length the excess is noticed only while
  // reading, with one already at the head, hence "stream error" against "Download failed for".
  const Case cases[] = {
      {"a body without length past the bound", 300000, Behaviour::NoLength,
       "Download stream error: received more than 100000 bytes, more than a file of Parakeet TDT "
       "v3 may hold"},
      {"an announced length past the bound", 300000, Behaviour::Normal,
       "Download failed for " + second +
           ": the announced length of 300000 bytes is more than a file of Parakeet TDT v3 may "
           "hold (100000 bytes)"},
      {"a body of exactly the bound", 100000, Behaviour::NoLength, ""},
  };
  const std::string first = content(5000, 'a');
  server.serve(hub_path(m, m.files[0]), first);
  // The files behind the second are reached only in the last case, as a failure of the second ends
  // the run before them.
  for (std::size_t i = 2; i < m.files.size(); ++i) server.serve(hub_path(m, m.files[i]), "x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Makes each case start without the second file, whatever the case before left behind. The
    // first file stays from the first round on. The error code keeps a missing file or folder from
    // throwing.
    fs::remove(dir(m.id) / m.files[1], ec);
    // The maximum computed below must cover this case's events only.
    events.clear();
    server.serve(hub_path(m, m.files[1]), content(c.size, 'b'), c.behaviour);
    auto st = models::download(events, m.id, bounded);
    EXPECT_EQ(read_file(dir(m.id) / m.files[0]), first);
    EXPECT_TRUE(temp_files(dir(m.id)).empty());
    std::uint64_t most = 0;
    for (const auto& p : progress_events()) most = std::max(most, p.downloaded);
    // Bytes beyond the bound must not be reported as downloaded either, not even by the event of
    // the chunk that crosses it.
    EXPECT_LE(most, bounded.max_file_bytes);
    // The accepted case leaves the loop here, since the checks below describe a failure.
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.error();
      EXPECT_EQ(read_file(dir(m.id) / m.files[1]), content(c.size, 'b'));
      continue;
    }
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_FALSE(fs::exists(dir(m.id) / m.files[1]));
    // The log keeps growing over the cases, but each error text is different, so one match belongs
    // to this case alone.
    EXPECT_EQ(log_lines_with("[ERROR] Download failed for parakeet-tdt-0.6b-v3: " + c.error), 1);
  }
}

// Without a bound of its own a download takes the model's: Whisper Tiny is a 75 MB model, so a hub
// announcing 2 GiB for it is refused at the head.
TEST_F(ModelDownload, TheCatalogSizeBoundsAModelsFiles) {
  auto m = entry("whisper-tiny");
  // Only 1000 bytes follow the announced 2147483648, which suffices because the decision falls at
  // the head. That length is 2^31, one more than a signed 32-bit integer can hold.
  server.set(hub_path(m, "ggml-tiny.bin"),
             HttpTestServer::raw("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\n" +
                                 content(1000, 'w')));
  auto st = models::download(events, m.id);
  ASSERT_FALSE(st.ok());
  // 75 * 1024 * 1024 is 78643200 bytes; the permitted size of a file is kModelSizeMultiple times
  // that, so the expectation follows the constant when it changes.
  EXPECT_EQ(st.error(), "Download failed for " + url(m, "ggml-tiny.bin") +
                            ": the announced length of 2147483648 bytes is more than a file of "
                            "Whisper Tiny may hold (" +
                            std::to_string(models::kModelSizeMultiple * 75 * 1024 * 1024) +
                            " bytes)");
  // No body byte was accepted, so there is nothing to report, not even a first chunk.
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(temp_files(dir(m.id)).empty());
}

// A Content-Length that is not a plain decimal number is refused, not read as far as its digits go.
TEST_F(ModelDownload, AMalformedContentLengthIsRefused) {
  auto m = entry("whisper-tiny");
  const std::string body = "0123456789abcdef";
  // Uses a raw response so that the header carries exactly the given text. The body always has 16
  // bytes, whatever the header claims.
  auto respond = [&](const std::string& length) {
    server.set(hub_path(m, "ggml-tiny.bin"),
               HttpTestServer::raw("HTTP/1.1 200 OK\r\nContent-Length: " + length +
                                   "\r\nConnection: close\r\n\r\n" + body));
  };
  // A lenient parser would read "12abc" as 12 and "1 6" as 1. "0x10" and "+16" could even be taken
  // for the true length of 16, so they must fail on their form alone. The last value does not fit
  // into 64 bits.
  for (const std::string length : {"12abc", "0x10", "1 6", "+16", "99999999999999999999999"}) {
    SCOPED_TRACE(length);
    respond(length);
    auto st = models::download(events, m.id);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "Download failed for " + url(m, "ggml-tiny.bin") +
                              ": invalid Content-Length \"" + length + "\"");
    EXPECT_FALSE(fs::exists(dir(m.id) / "ggml-tiny.bin"));
    EXPECT_TRUE(temp_files(dir(m.id)).empty());
  }
  // The plain "16" for the same body succeeds, which shows that the refusals above came from the
  // header's text and nothing else.
  respond("16");
  ASSERT_TRUE(models::download(events, m.id).ok());
  EXPECT_EQ(read_file(dir(m.id) / "ggml-tiny.bin"), body);
}

TEST_F(ModelDownload, AllFilesPresentSendsNoRequest) {
  auto m = entry("kokoro-v1-0-q8f16");
  for (const auto& f : m.files) write_file(dir(m.id) / f);
  // The dictionary is not listed in m.files but counts towards a complete model, so it has to be
  // there too for the download to have nothing to do.
  write_file(dir(m.id) / "cmudict-0.7b");

  ASSERT_TRUE(models::download(events, m.id).ok());
  EXPECT_TRUE(server.requests().empty());
  // A single event: the completion is announced even though nothing was fetched, so a listener
  // waiting for it is not left hanging, and no progress is reported.
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].name, "model-download-complete");
  EXPECT_EQ(events.events()[0].payload_json, R"({"modelId":"kokoro-v1-0-q8f16"})");
}

TEST_F(ModelDownload, UnknownAndTraversalIdsTouchNothing) {
  // An id has to match a catalog entry exactly. The upper-case one shows that case matters; the
  // ones with ".." in them would lead out of the model folder if they were joined to a path.
  for (const std::string id : {"no-such-model", "", "../../etc", "whisper-tiny/../../x", "..",
                               "kokoro-v1-0-q8f16\\..", "WHISPER-TINY"}) {
    auto st = models::download(events, id);
    ASSERT_FALSE(st.ok()) << id;
    EXPECT_EQ(st.error(), "Unknown model: " + id);
  }
  // The lookup fails before any path is used: the folder that holds the models is not even
  // created, and the refusal leaves no request, event or log line.
  EXPECT_FALSE(fs::exists(home.data_dir() / "models"));
  EXPECT_FALSE(fs::exists(home.root() / "etc"));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events.events().empty());
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(ModelDownload, ExtraFileComesLastFromItsOwnAddress) {
  auto m = entry("kokoro-v1-0-q8f16");
  // Each body contains its own file name, so two files stored under each other's names would be
  // noticed.
  for (const auto& f : m.files) server.serve(hub_path(m, f), "file " + f);
  server.serve("/dict/cmudict-0.7b", "DICT 1");

  ASSERT_TRUE(models::download(events, m.id).ok());
  auto reqs = server.requests();
  // Eight files of the repository and the dictionary, which therefore sits at index 8.
  ASSERT_EQ(reqs.size(), 9u);
  for (std::size_t i = 0; i < m.files.size(); ++i) EXPECT_EQ(reqs[i], hub_path(m, m.files[i]));
  EXPECT_EQ(reqs[8], "/dict/cmudict-0.7b");
  // File names may contain a folder, as in "voices/af_heart.bin"; the download has to create it
  // below the model's own.
  EXPECT_TRUE(fs::is_directory(dir(m.id) / "voices"));
  EXPECT_EQ(read_file(dir(m.id) / "voices" / "af_heart.bin"), "file voices/af_heart.bin");
  EXPECT_EQ(read_file(dir(m.id) / "cmudict-0.7b"), "DICT 1");
  EXPECT_EQ(log_lines_with("Downloading " + server.base_url() + "/dict/cmudict-0.7b -> " +
                           (dir(m.id) / "cmudict-0.7b.downloading").string()),
            1);
}

TEST_F(ModelDownload, ExtraFileIsNotFetchedAfterAFailedFile) {
  auto m = entry("kokoro-v1-0-q8f16");
  // "voices/bm_daniel.bin" is the last of the repository's files, so the dictionary is the only
  // thing left that could still be requested after the failure.
  for (const auto& f : m.files)
    if (f != "voices/bm_daniel.bin") server.serve(hub_path(m, f), "x");
  server.serve("/dict/cmudict-0.7b", "DICT");
  ASSERT_FALSE(models::download(events, m.id).ok());
  auto reqs = server.requests();
  EXPECT_EQ(reqs.back(), hub_path(m, "voices/bm_daniel.bin"));
  EXPECT_FALSE(fs::exists(dir(m.id) / "cmudict-0.7b"));
}

TEST_F(ModelDownload, LeftoverTemporaryFileIsSweptFirst) {
  auto m = entry("parakeet-tdt-0.6b-v3");
  // With three of four files in place, only vocab.txt is missing, and its leftover must not be
  // mistaken for the finished file.
  for (std::size_t i = 0; i < 3; ++i) write_file(dir(m.id) / m.files[i], "done");
  write_file(dir(m.id) / "vocab.txt.downloading", "stale half");
  server.serve(hub_path(m, "vocab.txt"), "fresh vocab");

  ASSERT_TRUE(models::download(events, m.id).ok());
  // The whole content is compared: the stale half is neither resumed nor appended to.
  EXPECT_EQ(read_file(dir(m.id) / "vocab.txt"), "fresh vocab");
  EXPECT_EQ(server.requests(), std::vector<std::string>{hub_path(m, "vocab.txt")});
  auto lines = log_lines();
  const std::string swept =
      "Cleaning up incomplete download: " + (dir(m.id) / "vocab.txt.downloading").string();
  auto sweep_at = std::find_if(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.ends_with(swept); });
  // The "] " and the capital D matter: they match the line that starts a fetch and not the sweep's
  // "incomplete download".
  auto fetch_at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("] Downloading ") != std::string::npos;
  });
  ASSERT_NE(sweep_at, lines.end());
  ASSERT_NE(fetch_at, lines.end());
  // Both iterators point into `lines`, so their order is the order of the log lines: the sweep has
  // to come before the first fetch. The two checks above rule out the end position, which would
  // make the comparison meaningless.
  EXPECT_LT(sweep_at, fetch_at);
}

TEST_F(ModelDownload, OneDownloadPerModelAtATime) {
  auto tiny = entry("whisper-tiny");
  auto small = entry("whisper-small");
  // The body stops early and the connection stays open, which keeps the first download busy while
  // the others are tried.
  server.serve(hub_path(tiny, "ggml-tiny.bin"), content(50000, 't'), Behaviour::Stall, 1000);
  server.serve(hub_path(small, "ggml-small.bin"), "small");
  // The first download lasts until the server lets go of it, however slow the machine.
  models::DownloadOptions opts;
  opts.stall_timeout = std::chrono::seconds(600);

  Status first;
  // The loop below waits until the server has seen a request. Without it the second call could get
  // to the model first, and which of the two is turned away would be left to chance.
  std::thread t([&] { first = models::download(events, tiny.id, opts); });
  while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  auto second = models::download(events, tiny.id, opts);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "Model whisper-tiny is already being downloaded");
  // Another model is not held up.
  EXPECT_TRUE(models::download(events, small.id, opts).ok());
  // Ends the held response with most of its 50000 bytes unsent, so the first download fails
  // instead of waiting out its 600 s.
  server.release_held();
  // `first` is written by the thread, so it may be read only after the join.
  t.join();
  EXPECT_FALSE(first.ok());

  // Once the first run has ended the model can be fetched again.
  server.serve(hub_path(tiny, "ggml-tiny.bin"), "tiny");
  EXPECT_TRUE(models::download(events, tiny.id, opts).ok());
  EXPECT_EQ(read_file(dir(tiny.id) / "ggml-tiny.bin"), "tiny");
}

TEST_F(ModelDownload, AddressesOtherThanHttpsOrLoopbackHttpAreRefused) {
  auto m = entry("whisper-tiny");
  const std::pair<std::string, std::string> cases[] = {
      {"http://192.0.2.1", "plain http is allowed for loopback addresses only"},
      {"http://example.invalid", "plain http is allowed for loopback addresses only"},
      {"http://127.0.0.1.example.invalid", "plain http is allowed for loopback addresses only"},
      {"ftp://127.0.0.1", "unsupported scheme \"ftp\" (only https is allowed)"},
      {"file:///tmp", "unsupported scheme \"file\" (only https is allowed)"},
  };
  for (const auto& [hub, why] : cases) {
    home.set("WENDRO_MODEL_HUB_URL", hub);
    auto st = models::download(events, m.id);
    ASSERT_FALSE(st.ok()) << hub;
    // The address is refused as it was configured, and the message repeats it in full together
    // with the reason.
    EXPECT_EQ(st.error(), "Download failed for " + hub + hub_path(m, "ggml-tiny.bin") + ": " + why);
  }
  home.set("WENDRO_MODEL_HUB_URL", "no scheme at all");
  auto st = models::download(events, m.id);
  ASSERT_FALSE(st.ok());
  // Only the beginning is fixed; what follows is the reason why the text is no address.
  EXPECT_EQ(st.error().rfind("Download failed for no scheme at all/", 0), 0u) << st.error();

  // Loopback by name is fine.
  home.set("WENDRO_MODEL_HUB_URL", "http://localhost:" + std::to_string(server.port()));
  server.serve(hub_path(m, "ggml-tiny.bin"), "tiny");
  EXPECT_TRUE(models::download(events, m.id).ok());
}

TEST_F(ModelDownload, RedirectsAreFollowedAndChecked) {
  auto m = entry("whisper-tiny");
  // Answers 302 with the given Location, which may be a bare path on the same server or a full
  // address.
  auto redirect = [](const std::string& to) {
    HttpTestServer::Response r;
    r.status = 302;
    r.reason = "Found";
    r.headers = {{"Location", to}};
    return r;
  };
  server.set(hub_path(m, "ggml-tiny.bin"), redirect("/cdn/tiny"));
  server.serve("/cdn/tiny", "redirected body");
  auto first = models::download(events, m.id);
  ASSERT_TRUE(first.ok()) << first.error();
  // The file keeps the name from the catalog, although the redirect's path ends in "tiny".
  EXPECT_EQ(read_file(dir(m.id) / "ggml-tiny.bin"), "redirected body");

  // A hop to plain http elsewhere is refused before it is made.
  auto small = entry("whisper-small");
  server.set(hub_path(small, "ggml-small.bin"), redirect("http://192.0.2.1/x"));
  auto st = models::download(events, small.id);
  ASSERT_FALSE(st.ok());
  // The message names the address first requested, not the redirect's target. The rule for plain
  // http holds for each hop, not just for the first address.
  EXPECT_EQ(st.error(), "Download failed for " + url(small, "ggml-small.bin") +
                            ": plain http is allowed for loopback addresses only");

  // A loop ends.
  auto turbo = entry("whisper-large-v3-turbo");
  // The file redirects to itself, so only the limit on hops can end the request.
  server.set(hub_path(turbo, "ggml-large-v3-turbo.bin"),
             redirect(hub_path(turbo, "ggml-large-v3-turbo.bin")));
  st = models::download(events, turbo.id);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Download failed for " + url(turbo, "ggml-large-v3-turbo.bin") +
                            ": Maximum (30) redirects followed");
  // Looks through the whole data folder and so covers all three models at once.
  EXPECT_TRUE(temp_files(home.data_dir()).empty());
}

// The obstacles are entries of the wrong kind, a file where a folder belongs or the reverse. They
// stop root too, which permission bits would not.
TEST_F(ModelDownload, LocalFileSystemFailures) {
  // The model directory cannot be made: no log line, no request.
  write_file(home.data_dir() / "models", "a file where the folder belongs");
  auto st = models::download(events, "whisper-tiny");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("Failed to create model dir: ", 0), 0u) << st.error();
  EXPECT_EQ(log_lines_with("[ERROR]"), 0);
  // The next two steps need a real folder at this place.
  fs::remove(home.data_dir() / "models");

  // A sub-directory of a file cannot be made.
  auto kokoro = entry("kokoro-v1-0-q8f16");
  for (const auto& f : kokoro.files) server.serve(hub_path(kokoro, f), "x");
  write_file(dir(kokoro.id) / "voices", "a file where the folder belongs");
  st = models::download(events, kokoro.id);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind(
                "Failed to create directory " + (dir(kokoro.id) / "voices").string() + ": ", 0),
            0u)
      << st.error();
  EXPECT_EQ(log_lines_with("[ERROR] Download failed for kokoro-v1-0-q8f16: Failed to create"), 1);

  // The temporary file cannot be created.
  auto tiny = entry("whisper-tiny");
  server.serve(hub_path(tiny, "ggml-tiny.bin"), "x");
  // A folder with the temporary file's name makes opening it for writing fail with EISDIR, number
  // 21. The expected error implies that the sweep for leftovers does not clear such a folder away.
  // temp_files() would list it, so this step does not use it.
  fs::create_directories(dir(tiny.id) / "ggml-tiny.bin.downloading");
  st = models::download(events, tiny.id);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "File create failed for " +
                            (dir(tiny.id) / "ggml-tiny.bin.downloading").string() +
                            ": Is a directory (os error 21)");
  EXPECT_FALSE(fs::exists(dir(tiny.id) / "ggml-tiny.bin"));
}

TEST_F(ModelDownload, TransportFailuresBeforeTheHead) {
  auto m = entry("whisper-tiny");
  // Nothing listens any more on a stopped server's port.
  std::string closed;
  {
    // The inner scope ends the server while its address lives on in `closed`, so connecting to
    // that port is refused.
    HttpTestServer gone;
    closed = gone.base_url();
  }
  // https to a server that speaks plain HTTP fails in the TLS handshake.
  const std::string https = "https://127.0.0.1:" + std::to_string(server.port());
  for (const auto& hub : {closed, https}) {
    home.set("WENDRO_MODEL_HUB_URL", hub);
    auto st = models::download(events, m.id);
    ASSERT_FALSE(st.ok()) << hub;
    const std::string prefix = "Download failed for " + hub + hub_path(m, "ggml-tiny.bin") + ": ";
    EXPECT_EQ(st.error().rfind(prefix, 0), 0u) << st.error();
    // The reason depends on the system and the TLS library, so the test asks only that some text
    // follows the prefix.
    EXPECT_GT(st.error().size(), prefix.size());
  }
  EXPECT_TRUE(temp_files(home.data_dir()).empty());
  EXPECT_EQ(complete_events(), 0);
}

// The disk fills up in the middle of the second file: the download fails with the system's text,
// leaves no temporary file, keeps the first file and every other model as they were, and the
// next attempt with room again fetches only what is missing.
TEST_F(ModelDownload, ADiskThatFillsUpMidFileKeepsWhatWasThere) {
  auto other = entry("whisper-tiny");
  auto m = entry("parakeet-tdt-0.6b-v3");
  const std::vector<std::string> bodies = serve_beside_a_downloaded_model(other, m);
  {
    // 256 * 1024 = 262144 bytes lies between the 5000 of the first file and the 1048576 of the
    // second, so the second breaks off partway. The system reports this as EFBIG, number 27. The
    // block ends the limit before the retry, which has to write the large file in full.
    wendro::testing::FileSizeLimit full(256 * 1024);
    auto st = models::download(events, m.id);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "File write failed: File too large (os error 27)");
  }
  EXPECT_EQ(read_file(dir(m.id) / m.files[0]), bodies[0]);
  EXPECT_FALSE(fs::exists(dir(m.id) / m.files[1]));
  EXPECT_TRUE(temp_files(dir(m.id)).empty());
  EXPECT_FALSE(models::is_model_downloaded(m));
  EXPECT_EQ(read_file(dir(other.id) / "ggml-tiny.bin"), content(20000, 'o'));
  EXPECT_EQ(log_lines_with("[ERROR] Download failed for parakeet-tdt-0.6b-v3: File write failed: "
                           "File too large (os error 27)"),
            1);

  ASSERT_TRUE(models::download(events, m.id).ok());
  for (std::size_t i = 0; i < m.files.size(); ++i)
    EXPECT_EQ(read_file(dir(m.id) / m.files[i]), bodies[i]) << m.files[i];
  // One request for the other model, two in the failed attempt and three in the retry: 1 + 2 + 4 -
  // 1 = 6.
  EXPECT_EQ(server.requests().size(), 1 + 2 + m.files.size() - 1);
}

// The disk turns read-only before the download, in the middle of the second file and just before
// that file is renamed into place: each time the download fails with the system's text, the files
// already fetched and every other model stay as they were, no temporary file is left, and once the
// disk is writable again the next attempt fetches only what is missing.
TEST_F(ModelDownload, ADiskThatTurnsReadOnlyKeepsWhatWasThere) {
  // Turns the fault on when a progress event of the watched file satisfies `when`.
  class FaultingSink : public EventSink {
   public:
    // Progress events carry no file name, so the file is recognised by its length; no other file
    // of the model may have the same one.
    std::uint64_t watched_total = 0;
    // Left empty, the sink never turns the fault on.
    std::function<bool(std::uint64_t downloaded)> when;
    // Called from within the running download, so the fault takes effect on the next disk
    // operation after the reported chunk. The events are dropped here and do not reach the
    // fixture's recorder.
    void emit(std::string_view event, std::string payload) override {
      if (event == "model-download-progress" && when) {
        auto j = nlohmann::json::parse(payload);
        if (j["totalBytes"] == watched_total && when(j["downloadedBytes"]))
          models::inject_download_write_error(EROFS);
      }
    }
  };
  // The fault is set through a free function and belongs to no object, so it would outlast this
  // test. A failing ASSERT returns early from the test body, and the destructor clears the fault
  // on that way out too.
  struct Lift {
    ~Lift() { models::inject_download_write_error(0); }
  };

  auto other = entry("whisper-tiny");
  auto m = entry("parakeet-tdt-0.6b-v3");
  const std::vector<std::string> bodies = serve_beside_a_downloaded_model(other, m);
  const std::uint64_t second = bodies[1].size();
  const std::string temp0 = (dir(m.id) / (m.files[0] + ".downloading")).string();
  struct Case {
    const char* name;
    std::function<bool(std::uint64_t)> when;  // empty: read-only from the start
    std::string error;
    bool first_file_kept;
  };
  // The first case fails on file 0, before anything is stored. In the second, d > 0 holds at the
  // first chunk of the large file, so the write after it fails. In the third, d reaches 1048576,
  // all bytes are written and only the rename is left to fail.
  const std::vector<Case> cases = {
      {"from the start", {}, "File create failed for " + temp0 + ": Read-only file system (os error 30)",
       false},
      {"mid-file", [](std::uint64_t d) { return d > 0; },
       "File write failed: Read-only file system (os error 30)", true},
      {"at the rename", [second](std::uint64_t d) { return d == second; },
       "Failed to finalize download: Read-only file system (os error 30)", true},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // Each case begins without any file of the model, as the retry of the case before completed
    // it. The other model has its own folder and stays.
    fs::remove_all(dir(m.id), ec);
    Lift lift;
    FaultingSink sink;
    sink.watched_total = second;
    sink.when = c.when;
    if (!c.when) models::inject_download_write_error(EROFS);
    auto st = models::download(sink, m.id);
    // Cleared before the first ASSERT and before the retry, which needs a writable disk.
    models::inject_download_write_error(0);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(st.error(), c.error) << c.name;
    EXPECT_EQ(fs::exists(dir(m.id) / m.files[0]), c.first_file_kept) << c.name;
    if (c.first_file_kept) {
      EXPECT_EQ(read_file(dir(m.id) / m.files[0]), bodies[0]) << c.name;
    }
    EXPECT_FALSE(fs::exists(dir(m.id) / m.files[1])) << c.name;
    EXPECT_TRUE(temp_files(dir(m.id)).empty()) << c.name;
    EXPECT_FALSE(models::is_model_downloaded(m)) << c.name;
    EXPECT_EQ(read_file(dir(other.id) / "ggml-tiny.bin"), content(20000, 'o')) << c.name;

    const std::size_t before = server.requests().size();
    // Runs with the plain recorder: `sink` would turn the fault on again as soon as the second
    // file reported progress.
    ASSERT_TRUE(models::download(events, m.id).ok()) << c.name;
    for (std::size_t i = 0; i < m.files.size(); ++i)
      EXPECT_EQ(read_file(dir(m.id) / m.files[i]), bodies[i]) << c.name << ": " << m.files[i];
    // Three of the four files are fetched when the first one was kept, all four when the fault was
    // there from the start. Only the retry's requests count, hence the difference from `before`.
    EXPECT_EQ(server.requests().size() - before, m.files.size() - (c.first_file_kept ? 1 : 0))
        << c.name;
  }
}
