// Internal: the ONNX Runtime pieces the two engines share (session creation, tensors to and
// from Array). Not part of the public surface.
#pragma once

#include <onnxruntime_cxx_api.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "corvane/array.h"
#include "corvane/error.h"
#include "corvane/execution.h"

namespace corvane::ort {

// New session builder, the options applied, then the model loaded from `path` (weights in an
// external file beside it are found by ONNX Runtime itself).
Result<std::unique_ptr<Ort::Session>> create_session(const std::filesystem::path& path,
                                                     const ModelConfig& config);

// The two networks of a transducer: its encoder and its decoder with the joint network.
struct EncoderDecoderJoint {
  std::unique_ptr<Ort::Session> encoder;
  std::unique_ptr<Ort::Session> decoder_joint;
};

// Both sessions, or the first one's error.
Result<EncoderDecoderJoint> create_sessions(const std::filesystem::path& encoder,
                                            const std::filesystem::path& decoder_joint,
                                            const ModelConfig& config);

// One step of the decoder-joint network, which both engines export with the same inputs
// (encoder frame, previous token, two recurrent states) and outputs (scores, the two new states).
Result<std::vector<Ort::Value>> run_decoder_joint(Ort::Session& decoder_joint, const ArrayF& frame,
                                                  int32_t previous_token, const ArrayF& state1,
                                                  const ArrayF& state2);

inline Error error_of(const Ort::Exception& e) {
  return Error::onnx_runtime(e.what(), static_cast<int>(e.GetOrtErrorCode()));
}

// A tensor over the array's memory; the array must outlive the tensor. ONNX Runtime does not
// write to inputs.
template <typename T>
Ort::Value tensor_view(const Array<T>& a) {
  static const Ort::MemoryInfo info =
      Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  return Ort::Value::CreateTensor<T>(info, const_cast<T*>(a.data.data()), a.data.size(),
                                     a.shape.data(), a.shape.size());
}

template <typename T>
constexpr ONNXTensorElementDataType element_type();
template <>
constexpr ONNXTensorElementDataType element_type<float>() {
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
}
template <>
constexpr ONNXTensorElementDataType element_type<int64_t>() {
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}
template <>
constexpr ONNXTensorElementDataType element_type<int32_t>() {
  return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
}

// Copies an output tensor of element type T with its shape. The text says why it could not be
// read; callers put it behind their own message.
template <typename T>
bool read_tensor(const Ort::Value& v, Array<T>& out, std::string& why) {
  if (!v.IsTensor()) {
    why = "output is not a tensor";
    return false;
  }
  auto info = v.GetTensorTypeAndShapeInfo();
  if (info.GetElementType() != element_type<T>()) {
    why = "unexpected element type " + std::to_string(static_cast<int>(info.GetElementType()));
    return false;
  }
  out.shape = info.GetShape();
  size_t n = info.GetElementCount();
  const T* p = v.GetTensorData<T>();
  out.data.assign(p, p + n);
  return true;
}

}  // namespace corvane::ort
