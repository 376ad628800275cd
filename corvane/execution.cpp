#include "corvane/execution.h"

#include <cstdlib>

#include "base/regular_file.h"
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
  // The thread pools' workers would otherwise spin between runs, and a streaming dictation runs
  // one short step per chunk: spinning cost up to a whole core while the model waited for audio.
  for (const char* key : {"session.intra_op.allow_spinning", "session.inter_op.allow_spinning"})
    if (auto s = check(api.AddSessionConfigEntry(builder, key, "0")); !s) return s;
  if (config.session_hook && *config.session_hook) return (*config.session_hook)(builder);
  return {};
}

namespace ort {

namespace {

// The library starts its telemetry (a usage database under ~/.cache, log files in $TMPDIR, DNS
// lookups of its events host) when the first environment is made, unless this variable is set
// then; the API's switch, only callable on an environment, comes too late for the files. Set
// while the program loads, when it has one thread: setenv beside another thread's getenv is not
// safe.
[[maybe_unused]] const bool telemetry_disabled = ::setenv("ORT_DISABLE_TELEMETRY", "1", 1) == 0;

}  // namespace

Ort::Env& env() {
  static Ort::Env instance = [] {
    Ort::Env made(ORT_LOGGING_LEVEL_ERROR, "corvane");
    made.DisableTelemetryEvents();
    return made;
  }();
  return instance;
}

Result<std::unique_ptr<Ort::Session>> create_session(const std::filesystem::path& path,
                                                     const ModelConfig& config) {
  // ONNX Runtime would wait for ever on a FIFO and read a directory as an empty model; the same
  // goes for the weights beside the graph, which it opens itself.
  if (auto file = wendro::check_regular_file(path); !file) return Error::config(file.error());
  std::filesystem::path weights = path;
  weights += ".data";
  std::error_code ec;
  if (std::filesystem::symlink_status(weights, ec).type() != std::filesystem::file_type::not_found)
    if (auto file = wendro::check_regular_file(weights); !file) return Error::config(file.error());
  try {
    Ort::SessionOptions builder;
    if (auto s = ModelConfig::apply_to_session_builder(config, builder); !s) return s.error();
    return std::make_unique<Ort::Session>(env(), path.c_str(), builder);
  } catch (const Ort::Exception& e) {
    return error_of(e);
  }
}

Result<EncoderDecoderJoint> create_sessions(const std::filesystem::path& encoder,
                                            const std::filesystem::path& decoder_joint,
                                            const ModelConfig& config) {
  auto enc = create_session(encoder, config);
  if (!enc) return enc.error();
  auto dec = create_session(decoder_joint, config);
  if (!dec) return dec.error();
  return EncoderDecoderJoint{std::move(*enc), std::move(*dec)};
}

Result<std::vector<Ort::Value>> run_decoder_joint(Ort::Session& decoder_joint, const ArrayF& frame,
                                                  int32_t previous_token, const ArrayF& state1,
                                                  const ArrayF& state2) {
  Array<int32_t> targets({1, 1}, {previous_token});
  Array<int32_t> target_length({1}, {1});
  static const char* const kInputs[] = {"encoder_outputs", "targets", "target_length",
                                        "input_states_1", "input_states_2"};
  static const char* const kOutputs[] = {"outputs", "output_states_1", "output_states_2"};
  try {
    Ort::Value in[] = {tensor_view(frame), tensor_view(targets), tensor_view(target_length),
                       tensor_view(state1), tensor_view(state2)};
    return decoder_joint.Run(Ort::RunOptions{nullptr}, kInputs, in, 5, kOutputs, 3);
  } catch (const Ort::Exception& e) {
    return error_of(e);
  }
}

}  // namespace ort
}  // namespace corvane
