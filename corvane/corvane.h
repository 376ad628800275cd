// corvane: on-device speech recognition with the Parakeet models (ONNX Runtime, CPU).
//
//   Offline, one call per recording:
//     auto tdt = corvane::ParakeetTDT::from_pretrained(model_dir);   // Result<ParakeetTDT>
//     auto r = tdt->transcribe_samples(samples, 16000, 1, std::nullopt);
//     r->text, r->tokens                                               // TranscriptionResult
//
//   Streaming, one call per chunk (160 ms at 16 kHz is the usual size):
//     auto eou = corvane::ParakeetEOU::from_pretrained(model_dir);
//     auto piece = eou->transcribe(chunk, /*reset_on_eou=*/false);   // text of this chunk only
//
// Loaders take an optional ModelConfig (model_config_default_params(): 4 intra-op threads,
// 1 inter-op thread, no session hook). Every fallible call returns Result<T>: the value, or an
// Error whose to_string() is the kind's prefix and the message. Engines are move-only; dropping
// one frees its sessions. An engine serves one caller at a time. Nothing here logs.
#pragma once

#include "corvane/decoder.h"       // TimedToken, TranscriptionResult, TimestampMode
#include "corvane/error.h"         // Error, Result, Status
#include "corvane/execution.h"     // ModelConfig, model_config_default_params
#include "corvane/parakeet_eou.h"  // ParakeetEOU
#include "corvane/parakeet_tdt.h"  // ParakeetTDT
