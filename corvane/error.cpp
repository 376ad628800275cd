/*
 * Supplies the fixed text that Error::to_string puts before the message; a value outside the
 * listed kinds gets an empty prefix.
 */
#include "corvane/error.h"

namespace corvane {

const char* Error::prefix(Kind kind) {
  switch (kind) {
    case Kind::Io:
      return "IO error: ";
    case Kind::OnnxRuntime:
      return "ONNX Runtime error: ";
    case Kind::Audio:
      return "Audio processing error: ";
    case Kind::Model:
      return "Model error: ";
    case Kind::Tokenizer:
      return "Tokenizer error: ";
    case Kind::Config:
      return "Config error: ";
  }
  return "";
}

}  // namespace corvane
