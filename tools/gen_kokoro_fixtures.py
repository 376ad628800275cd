#!/usr/bin/python3
"""Writes a small Kokoro voice-model directory whose output is a known function of its inputs.

Run with Debian's python3 (python3-onnx, python3-numpy):

    gen_kokoro_fixtures.py --out <fixtures>/kokoro      # test fixtures
    gen_kokoro_fixtures.py --data-dir <data dir>         # the model for the whole program

--data-dir writes the model into <data>/models/kokoro/v1-0-q8f16, where the application looks
for the downloaded catalog model, so it reads aloud with it.

Model directory ("model/"): onnx/model_q8f16.onnx, tokenizer.json (the real file's layout; our own
phoneme alphabet and ids), an empty cmudict-0.7b, and voices/<id>.bin for the six catalog voices.

  Inputs "input_ids" int64 [1, n], "style" float32 [1, 256], "speed" float32 [1]; output
  "waveform" float32 [1, L] with L = n * floor(600 / clip(speed, 0.5, 4)): 25 ms of audio per id
  at speed 1. The samples:
    0       style[0]          (the voice tables below put row / 1024 there: which row went in)
    1       style[1]          (voice number / 64: which voice)
    2       speed / 8
    3       n / 1000
    4..L-1  style[2]          (0.125 in the catalog voices)

Catalog voices: 510 rows; row r holds r / 1024, the voice's number / 64, 0.125 and then
deterministic values in [-0.5, 0.5]. Test voices (--out only): af_one (one row, 1024 bytes),
af_short (1023 bytes: no full row), af_wild (every row: NaN, +inf, 1.5 - not-a-number, infinite
and out-of-range samples).

Other graphs (graphs/, same inputs):
  no_waveform.onnx   its one output is called "audio"
  fail_long.onnx     the waveform above, but inference fails when n > 30
  heavy.onnx         the waveform above after K rounds of a 256 x 256 matrix product and tanh over
                     n rows, so inference costs about what a real voice model spends per id
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

from onnx_graph import Graph

F32, I64 = TensorProto.FLOAT, TensorProto.INT64
SAMPLES_PER_ID = 600
ROWS = 510
CATALOG_VOICES = ["af_heart", "af_sky", "am_adam", "am_michael", "bf_emma", "bm_daniel"]

# The phoneme alphabet: pad, punctuation, space, ASCII letters, the IPA symbols of the engine's
# alphabet and its single-letter diphthongs.
SYMBOLS = (
    [";", ":", ",", ".", "!", "?", "\u2014", "\u2026", '"', "(", ")", "\u201c", "\u201d", " "]
    + [chr(c) for c in range(ord("a"), ord("z") + 1)]
    + list("AIOWYQ")
    + list("ɑɐɒæβɔɕçðʤəɚɛɜɟɡɥɨɪʝɯɰŋɳɲɴøɸθœɹɾɻʁɽʂʃʈʧʊʋʌɣɤχʎʒʔˈˌːʰʲ↓→↗↘ᵊᵻ")
)


# The voice model's inputs, as the engine feeds them.
VOICE_INPUTS = [helper.make_tensor_value_info("input_ids", I64, [1, "n"]),
                helper.make_tensor_value_info("style", F32, [1, 256]),
                helper.make_tensor_value_info("speed", F32, [1])]


def voice_graph(out_name="waveform", fail_above=None, work_rounds=0):
    g = Graph()
    n = g.slice(g.op("Shape", "input_ids"), 1, 2)                       # [1] int64
    s = g.op("Clip", "speed", g.const(0.5, np.float32), g.const(4.0, np.float32))
    per = g.op("Cast", g.op("Floor", g.op("Div", g.const([float(SAMPLES_PER_ID)], np.float32), s)),
               to=I64)
    total = g.op("Mul", n, per)                                         # [1] int64
    style = g.op("Reshape", "style", g.const([-1], np.int64))           # [256]
    body_value = g.slice(style, 2, 3)
    if work_rounds:
        rows = g.op("Expand", "style", g.op("Concat", n, g.const([256], np.int64), axis=0))
        rng = np.random.default_rng(7)
        w = g.const(rng.uniform(-0.06, 0.06, (256, 256)).astype(np.float32))
        x = rows
        for _ in range(work_rounds):
            x = g.op("Tanh", g.op("MatMul", x, w))
        # The work reaches the output (so it is not dropped) without changing it.
        zero = g.op("Mul", g.op("ReduceMean", x, keepdims=0), g.const(0.0, np.float32))
        body_value = g.op("Add", body_value, zero)
    if fail_above is not None:
        # A Reshape of n values into min(n, limit) fails exactly when n > limit.
        limit = g.op("Min", n, g.const([fail_above], np.int64))
        ones = g.op("ConstantOfShape", n, value=numpy_helper.from_array(np.array([0.0], np.float32)))
        g.op("Reshape", ones, limit, out="checked")
        body_value = g.op("Add", body_value, g.op("ReduceSum", "checked", keepdims=1))
    header = g.op("Concat",
                  g.slice(style, 0, 1), g.slice(style, 1, 2),
                  g.op("Div", "speed", g.const([8.0], np.float32)),
                  g.op("Div", g.op("Cast", n, to=F32), g.const([1000.0], np.float32)), axis=0)
    body = g.op("Expand", body_value, g.op("Sub", total, g.const([4], np.int64)))
    wave = g.op("Concat", header, body, axis=0)
    g.op("Unsqueeze", wave, g.const([0], np.int64), out=out_name)
    return g.model("kokoro_fixture", VOICE_INPUTS,
                   [helper.make_tensor_value_info(out_name, F32, [1, "samples"])])


def voice_table(number, rows=ROWS):
    rng = np.random.default_rng(100 + number)
    t = rng.uniform(-0.5, 0.5, (rows, 256)).astype(np.float32)
    t[:, 0] = np.arange(rows, dtype=np.float32) / 1024.0
    t[:, 1] = number / 64.0
    t[:, 2] = 0.125
    return t


def tokenizer_json():
    vocab = {"$": 0}
    for i, sym in enumerate(SYMBOLS, start=1):
        vocab[sym] = i
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [],
        "normalizer": {"type": "Replace", "pattern": {"Regex": "[^$;:,.!?\u2014\u2026\"()\u201c\u201d \u0303\u02a3-\u02ae\u1d4a\u1d7b\u2191\u2192\u2193\u2197\u2198a-zA-Z\u0250-\u02e0]"}, "content": ""},
        "pre_tokenizer": {"type": "Split", "pattern": {"Regex": ""}, "behavior": "Isolated", "invert": False},
        "post_processor": {"type": "TemplateProcessing",
                           "single": [{"SpecialToken": {"id": "$", "type_id": 0}},
                                      {"Sequence": {"id": "A", "type_id": 0}},
                                      {"SpecialToken": {"id": "$", "type_id": 0}}],
                           "special_tokens": {"$": {"id": "$", "ids": [0], "tokens": ["$"]}}},
        "decoder": None,
        "model": {"vocab": vocab},
    }


def write_model_dir(path, test_voices=False):
    os.makedirs(os.path.join(path, "onnx"), exist_ok=True)
    os.makedirs(os.path.join(path, "voices"), exist_ok=True)
    onnx.save(voice_graph(), os.path.join(path, "onnx", "model_q8f16.onnx"))
    with open(os.path.join(path, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(tokenizer_json(), f, ensure_ascii=False, indent=2)
    open(os.path.join(path, "cmudict-0.7b"), "wb").close()
    for number, voice in enumerate(CATALOG_VOICES, start=1):
        voice_table(number).astype("<f4").tofile(os.path.join(path, "voices", voice + ".bin"))
    if test_voices:
        voice_table(7, rows=1).astype("<f4").tofile(os.path.join(path, "voices", "af_one.bin"))
        with open(os.path.join(path, "voices", "af_short.bin"), "wb") as f:
            f.write(voice_table(8, rows=1).astype("<f4").tobytes()[:1023])
        wild = voice_table(9, rows=4)
        wild[:, 0], wild[:, 1], wild[:, 2] = np.nan, np.inf, 1.5
        wild.astype("<f4").tofile(os.path.join(path, "voices", "af_wild.bin"))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", help="fixture directory (gets model/ and graphs/)")
    ap.add_argument("--data-dir", help="application data directory to install the model into")
    ap.add_argument("--heavy-rounds", type=int, default=64,
                    help="matrix rounds of graphs/heavy.onnx")
    args = ap.parse_args()
    if not args.out and not args.data_dir:
        ap.error("give --out and/or --data-dir")

    if args.out:
        write_model_dir(os.path.join(args.out, "model"), test_voices=True)
        graphs = os.path.join(args.out, "graphs")
        os.makedirs(graphs, exist_ok=True)
        onnx.save(voice_graph(out_name="audio"), os.path.join(graphs, "no_waveform.onnx"))
        onnx.save(voice_graph(fail_above=30), os.path.join(graphs, "fail_long.onnx"))
        onnx.save(voice_graph(work_rounds=args.heavy_rounds), os.path.join(graphs, "heavy.onnx"))
        with open(os.path.join(args.out, "stamp"), "w") as f:
            f.write("ok\n")
    if args.data_dir:
        target = os.path.join(args.data_dir, "models", "kokoro", "v1-0-q8f16")
        write_model_dir(target)
        print(f"Kokoro fixture model written to {target}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
