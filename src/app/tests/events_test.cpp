/*
 * Serializes event payloads with payload_json and compares the whole text with a literal, so key
 * order, spacing, escaping and number forms are all pinned.
 */
#include "src/app/events.h"

#include <gtest/gtest.h>

#include <limits>

using namespace wendro;

// Floats appear in their shortest form: 0.1f gives 0.1, where widening to double would give
// 0.10000000149011612. Whole values keep a decimal (1.0), NaN becomes null, and the largest 64-bit
// count keeps every digit, which a double could not hold.
TEST(EventPayloads, KeysInOrderAndNumberForms) {
  struct Case {
    // Filled while the table is built, so every payload is serialized before the first comparison.
    std::string json;
    const char* expected;
  } cases[] = {
      {payload_json(RecordingStartedPayload{"builtin-email", "Email", "mail"}),
       R"({"modeId":"builtin-email","modeName":"Email","modeIcon":"mail"})"},
      {payload_json(StreamingPartialPayload{""}), R"({"text":""})"},
      {payload_json(CommandModeResultPayload{"sel", "make it \"formal\"", "Done."}),
       R"({"originalText":"sel","command":"make it \"formal\"","resultText":"Done."})"},
      {payload_json(TranscriptionErrorPayload{"Failed: x"}), R"({"error":"Failed: x"})"},
      {payload_json(ModelDownloadCompletePayload{"whisper-base"}), R"({"modelId":"whisper-base"})"},
      {payload_json(ModelDownloadProgressPayload{"m", 0.5f, 1000, 500}),
       R"({"modelId":"m","progress":0.5,"totalBytes":1000,"downloadedBytes":500})"},
      {payload_json(ModelDownloadProgressPayload{"m", 0.1f, 18446744073709551615u, 0}),
       R"({"modelId":"m","progress":0.1,"totalBytes":18446744073709551615,"downloadedBytes":0})"},
      {payload_json(TtsTextPayload{"Hi. Yo.", {"Hi.", "Yo."}}),
       R"({"text":"Hi. Yo.","sentences":["Hi.","Yo."]})"},
      {payload_json(TtsTextPayload{"", {}}), R"({"text":"","sentences":[]})"},
      {payload_json(AudioLevelPayload{1.0f}), R"({"level":1.0})"},
      {payload_json(AudioLevelPayload{0.0f}), R"({"level":0.0})"},
      {payload_json(AudioLevelPayload{0.73f}), R"({"level":0.73})"},
      {payload_json(AudioLevelPayload{std::numeric_limits<float>::quiet_NaN()}),
       R"({"level":null})"},
  };
  // EXPECT_EQ compares contents here, since one side is a std::string, and a mismatch lets the
  // remaining cases run.
  for (const auto& c : cases) EXPECT_EQ(c.json, c.expected);
}
