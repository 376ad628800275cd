// The engine's error type: one of six kinds, each shown with its own prefix, and Result<T>, the
// value-or-error that every fallible call returns. The engine never logs; callers show
// `to_string()` (prefix followed by the message).
#pragma once

#include <string>
#include <system_error>
#include <utility>

#include "base/result.h"

namespace corvane {

class Error {
 public:
  enum class Kind { Io, OnnxRuntime, Audio, Model, Tokenizer, Config };

  static Error io(std::error_code code) { return Error(Kind::Io, code.message(), code.value()); }
  // `code` is ONNX Runtime's OrtErrorCode, kept for callers that want to tell failures apart.
  static Error onnx_runtime(std::string message, int code = 0) {
    return Error(Kind::OnnxRuntime, std::move(message), code);
  }
  static Error audio(std::string message) { return Error(Kind::Audio, std::move(message)); }
  static Error model(std::string message) { return Error(Kind::Model, std::move(message)); }
  static Error tokenizer(std::string message) { return Error(Kind::Tokenizer, std::move(message)); }
  static Error config(std::string message) { return Error(Kind::Config, std::move(message)); }

  Kind kind() const { return kind_; }
  // The payload's own text, without the kind's prefix.
  const std::string& message() const { return message_; }
  // The OS error number (Io) or ONNX Runtime error code (OnnxRuntime); 0 otherwise.
  int code() const { return code_; }
  // "Config error: vocab.txt not found in /models/x", and so on.
  std::string to_string() const { return prefix(kind_) + message_; }

  static const char* prefix(Kind kind);

 private:
  Error(Kind kind, std::string message, int code = 0)
      : kind_(kind), message_(std::move(message)), code_(code) {}

  Kind kind_;
  std::string message_;
  int code_;
};

// The value-or-error of the application's base library, with the engine's own error.
template <typename T>
using Result = wendro::Expected<T, Error>;
using Status = Result<void>;

}  // namespace corvane
