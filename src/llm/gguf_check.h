// The hyper-parameters of a GGUF file, checked before llama.cpp reads it: llama.cpp asserts on some
// of them (a layer count of 0 or past its table, a norm epsilon below 0 or NaN) and so ends the
// process, at the load or at the first generation.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace wendro {

// Success when the file's hyper-parameters are sizes a model of the catalog's family can have and
// agree with the tensors the file holds; otherwise what is wrong. A file that is no GGUF at all
// passes: llama.cpp refuses it with its own cause.
Status check_gguf_hyperparameters(const std::filesystem::path& path);

}  // namespace wendro
