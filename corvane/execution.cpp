#include "corvane/execution.h"

#include "corvane/ort_support.h"

namespace corvane {

ModelConfig model_config_default_params() { return ModelConfig{nullptr, 4, 1}; }

Status ModelConfig::apply_to_session_builder(const ModelConfig& config,
                                             OrtSessionOptions* builder) {
  const OrtApi& api = Ort::GetApi();
  auto check = [&](OrtStatus* st) -> Status {
    if (!st) return {};
    Error e = Error::onnx_runtime(api.GetErrorMessage(st), static_cast<int>(api.GetErrorCode(st)));
    api.ReleaseStatus(st);
    return e;
  };
  // Level 3, not the full-optimisation value 99: the value the model family is tuned with.
  if (auto s = check(
          api.SetSessionGraphOptimizationLevel(builder, static_cast<GraphOptimizationLevel>(3)));
      !s)
    return s;
  if (auto s = check(api.SetIntraOpNumThreads(builder, static_cast<int>(config.intra_op_threads)));
      !s)
    return s;
  if (auto s = check(api.SetInterOpNumThreads(builder, static_cast<int>(config.inter_op_threads)));
      !s)
    return s;
  if (config.session_hook && *config.session_hook) return (*config.session_hook)(builder);
  return {};
}

namespace ort {

Ort::Env& env() {
  static Ort::Env instance(ORT_LOGGING_LEVEL_ERROR, "corvane");
  return instance;
}

Result<std::unique_ptr<Ort::Session>> create_session(const std::filesystem::path& path,
                                                     const ModelConfig& config) {
  try {
    Ort::SessionOptions builder;
    if (auto s = ModelConfig::apply_to_session_builder(config, builder); !s) return s.error();
    return std::make_unique<Ort::Session>(env(), path.c_str(), builder);
  } catch (const Ort::Exception& e) {
    return error_of(e);
  }
}

}  // namespace ort
}  // namespace corvane
