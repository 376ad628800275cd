/*
 * Turns the payload records into JSON objects, with one to_json overload per record type. The
 * payload_json() template picks the overload from its argument's type and writes the result as
 * compact text for an EventSink. A field added to a record reaches the pages only once a pair is
 * added here.
 */
#include "src/app/events.h"

namespace wendro {

// Each payload's keys in declaration order, one per field.

json::Json to_json(const RecordingStartedPayload& p) {
  return {{"modeId", p.mode_id}, {"modeName", p.mode_name}, {"modeIcon", p.mode_icon}};
}

json::Json to_json(const ModeChangedPayload& p) {
  return {{"id", p.id}, {"name", p.name}, {"icon", p.icon}};
}

json::Json to_json(const StreamingPartialPayload& p) { return {{"text", p.text}}; }

json::Json to_json(const CommandModeResultPayload& p) {
  return {{"originalText", p.original_text},
          {"command", p.command},
          {"resultText", p.result_text}};
}

json::Json to_json(const TranscriptionErrorPayload& p) { return {{"error", p.error}}; }

json::Json to_json(const ModelDownloadCompletePayload& p) { return {{"modelId", p.model_id}}; }

// The fraction goes through json::f32, as the audio level does, while the two byte counts are
// passed on as 64-bit integers.
json::Json to_json(const ModelDownloadProgressPayload& p) {
  return {{"modelId", p.model_id},
          {"progress", json::f32(p.progress)},
          {"totalBytes", p.total_bytes},
          {"downloadedBytes", p.downloaded_bytes}};
}

json::Json to_json(const TtsTextPayload& p) {
  return {{"text", p.text}, {"sentences", p.sentences}};
}

json::Json to_json(const AudioLevelPayload& p) { return {{"level", json::f32(p.level)}}; }

}  // namespace wendro
