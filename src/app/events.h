// Payload records of the events the core sends to the pages. Each is written as one JSON object
// with camelCase keys in declaration order; payload_json() gives the text an EventSink takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/store/json.h"

namespace wendro {

struct RecordingStartedPayload {
  std::string mode_id;
  std::string mode_name;
  std::string mode_icon;
};

// "mode-changed".
struct ModeChangedPayload {
  std::string id;
  std::string name;
  std::string icon;
};

// "streaming-partial", "recording-stopped", "enhancing-completed".
struct StreamingPartialPayload {
  std::string text;
};

struct CommandModeResultPayload {
  std::string original_text;
  std::string command;
  std::string result_text;
};

struct TranscriptionErrorPayload {
  std::string error;
};

struct ModelDownloadCompletePayload {
  std::string model_id;
};

struct ModelDownloadProgressPayload {
  std::string model_id;
  float progress = 0;  // fraction of the current file; 0 when its length is not declared
  std::uint64_t total_bytes = 0;
  std::uint64_t downloaded_bytes = 0;
};

struct TtsTextPayload {
  std::string text;
  std::vector<std::string> sentences;
};

// "audio-level": 0 to 1.
struct AudioLevelPayload {
  float level = 0;
};

json::Json to_json(const RecordingStartedPayload& p);
json::Json to_json(const ModeChangedPayload& p);
json::Json to_json(const StreamingPartialPayload& p);
json::Json to_json(const CommandModeResultPayload& p);
json::Json to_json(const TranscriptionErrorPayload& p);
json::Json to_json(const ModelDownloadCompletePayload& p);
json::Json to_json(const ModelDownloadProgressPayload& p);
json::Json to_json(const TtsTextPayload& p);
json::Json to_json(const AudioLevelPayload& p);

// Compact JSON text of a payload record.
template <typename Payload>
std::string payload_json(const Payload& p) {
  return json::write_compact(to_json(p));
}

// For events that carry no payload.
inline constexpr const char* kNoPayload = "null";

}  // namespace wendro
