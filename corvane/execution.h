// Options applied to every ONNX Runtime session the engine creates.
#pragma once

#include <functional>
#include <memory>

#include "corvane/error.h"

struct OrtSessionOptions;  // ONNX Runtime's session builder
namespace Ort {
struct Env;
}

namespace corvane {

// Lets a caller adjust the session builder after the engine's own settings (for example to
// register an execution provider). It changes the builder in place; an error ends the load.
using SessionHook = std::function<Status(OrtSessionOptions* builder)>;

struct ModelConfig {
  std::shared_ptr<const SessionHook> session_hook;  // absent by default
  unsigned intra_op_threads;
  unsigned inter_op_threads;

  // Graph optimisation level 3, then the two thread counts and workers that sleep when idle
  // (no spinning), then the hook. The first failing step ends with its ONNX Runtime error.
  static Status apply_to_session_builder(const ModelConfig& config, OrtSessionOptions* builder);
};

// 4 intra-op threads, 1 inter-op thread, no hook; sessions run on the CPU.
ModelConfig model_config_default_params();

namespace ort {

// The process's one ONNX Runtime environment, made on first use with the library's telemetry
// off: every session of the process (the engine's, the voice model's, tests' and benchmarks')
// is created on it, so no usage database, no files in the temporary folder and no lookups of
// the library's events host.
Ort::Env& env();

}  // namespace ort
}  // namespace corvane
