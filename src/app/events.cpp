#include "src/app/events.h"

namespace wendro {

json::Json to_json(const RecordingStartedPayload& p) {
  json::Json j = json::Json::object();
  j["modeId"] = p.mode_id;
  j["modeName"] = p.mode_name;
  j["modeIcon"] = p.mode_icon;
  return j;
}

json::Json to_json(const ModeChangedPayload& p) {
  json::Json j = json::Json::object();
  j["id"] = p.id;
  j["name"] = p.name;
  j["icon"] = p.icon;
  return j;
}

json::Json to_json(const StreamingPartialPayload& p) {
  json::Json j = json::Json::object();
  j["text"] = p.text;
  return j;
}

json::Json to_json(const CommandModeResultPayload& p) {
  json::Json j = json::Json::object();
  j["originalText"] = p.original_text;
  j["command"] = p.command;
  j["resultText"] = p.result_text;
  return j;
}

json::Json to_json(const TranscriptionErrorPayload& p) {
  json::Json j = json::Json::object();
  j["error"] = p.error;
  return j;
}

json::Json to_json(const ModelDownloadCompletePayload& p) {
  json::Json j = json::Json::object();
  j["modelId"] = p.model_id;
  return j;
}

json::Json to_json(const ModelDownloadProgressPayload& p) {
  json::Json j = json::Json::object();
  j["modelId"] = p.model_id;
  j["progress"] = json::f32(p.progress);
  j["totalBytes"] = p.total_bytes;
  j["downloadedBytes"] = p.downloaded_bytes;
  return j;
}

json::Json to_json(const TtsTextPayload& p) {
  json::Json j = json::Json::object();
  j["text"] = p.text;
  j["sentences"] = json::Json::array();
  for (const auto& s : p.sentences) j["sentences"].push_back(s);
  return j;
}

json::Json to_json(const AudioLevelPayload& p) {
  json::Json j = json::Json::object();
  j["level"] = json::f32(p.level);
  return j;
}

}  // namespace wendro
