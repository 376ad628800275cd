#!/usr/bin/python3
"""Writes small Parakeet model directories whose outputs are a known function of their inputs.

Run with Debian's python3 (python3-onnx, python3-numpy):

    gen_parakeet_fixtures.py --out <fixtures>/parakeet      # test fixtures
    gen_parakeet_fixtures.py --data-dir <data dir>           # models for the whole program

--data-dir writes the offline model into <data>/models/parakeet/tdt-0.6b-v3 and the streaming one
into <data>/models/parakeet/eou-120m/realtime_eou_120m-v1-onnx, the places where the application
looks for the downloaded models, so it can run on them.

Offline TDT fixture ("tdt/": encoder-model.onnx + encoder-model.onnx.data, decoder_joint-model.onnx,
vocab.txt). V = 16 vocabulary ids (blank = 15 "<blk>"), K = 5 durations.

  Encoder: F = ceil(T / 8) frames of D = V + K + 129 values. Per frame f:
    rows 0..V-1      token scores: 0, except the blank's, which is 60 on odd frames
    rows V..V+K-1    duration scores: 10 for duration 1, else 0
    rows V+K..+127   audio_signal[0, :, 8 f] (the features, to check the layout)
    row  V+K+128     the "length" input
  "encoded_lengths" = [F].

  Decoder-joint: the scores are the first V + K values of the encoder frame, plus 50 on the token
  TDT_SEQUENCE[c mod 8], where c = input_states_1[0, 0, 0] counts the emitted tokens; plus 1000 on
  "<unk>" when "targets" is not the token emitted last (the blank before the first). The state
  outputs always come back advanced (output_states_1 = input_states_1 + 1, output_states_2 filled
  with the target), so a search that took them on a blank would skip ahead visibly.

  Through the engine, every even encoder frame emits the next token of "the cat sat on the mat."
  and every odd frame is a blank: one second of audio (101 feature frames, 13 encoder frames) reads
  "the cat sat on the mat".

Streaming fixture ("eou/": encoder.onnx, decoder_joint.onnx, tokenizer.json). Tokenizer: Unigram
pieces 0..8 and the added specials "<EOU>" (9) and "<EOB>" (10); 11 ids, so the blank is 1026 and
the decoder has 1027 scores. No decoder in the tokenizer: pieces keep their "▁".

  Encoder: F = ceil(n / 8) frames of D = 3 + 128 values; s = cache_last_channel[0, 0, 0, 0] counts
  the encoder runs so far (every cache output is its input + 1). Per frame f:
    row 0  tokens to emit at this frame: EOU_COUNTS[s mod 4][f mod 4] while the features hold
           sound (their largest band at frame 8 f above -12), else 0
    row 1  1 when the frame ends with an end of utterance (EOU_ENDS, also only with sound)
    row 2  a tag unique to the frame (64 s + f + 1)
    rows 3..130  audio_signal[0, :, 8 f]

  Decoder-joint: 10 on one of the 1027 scores, 0 elsewhere. With k = tokens emitted at this frame
  so far (kept in input_states_2 as [tag, k]) and c = tokens emitted since the last reset
  (input_states_1[0, 0, 0]): EOU_SEQUENCE[c mod 7] while k < row 0; then "<EOU>" if row 1 is set,
  else the blank. "▁BAD" (8) when "targets" is not the token emitted last.

  With sound in every chunk, the 7th 2560-sample chunk (the first that runs the networks) gives
  "▁hello▁world", the next an end of utterance at frame 2, the next five tokens (seven are asked
  for; the engine stops at five per frame), then one.

Broken variants (each a whole model directory) show the engines' checks on network outputs:
  tdt-encoder-rank2/  the encoder's "outputs" has two dimensions
  tdt-state-rank2/    the decoder's "output_states_1" has two dimensions
  eou-logits-rank3/   the streaming decoder's "outputs" has three dimensions
"""

import argparse
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, external_data_helper, helper, numpy_helper

from onnx_graph import Graph


# Offline vocabulary, id order.
TDT_VOCAB = ["<unk>", "▁the", "▁cat", "▁sat", "▁on", "▁m", "at", ".", "▁item", "5", ",",
             "▁don", "'", "t", "<EOU>", "<blk>"]
TDT_V = len(TDT_VOCAB)
TDT_BLANK = TDT_V - 1
TDT_K = 5
TDT_SEQUENCE = [1, 2, 3, 4, 1, 5, 6, 7]  # the cat sat on the mat.
TDT_D = TDT_V + TDT_K + 129

EOU_PIECES = ["<unk>", "▁hello", "▁world", "▁this", "▁is", "▁a", "▁test", ".", "▁BAD"]
EOU_ADDED = [(9, "<EOU>"), (10, "<EOB>")]
EOU_ID = 9
EOU_BAD = 8
EOU_BLANK = 1026
EOU_SCORES = 1027
EOU_SEQUENCE = [1, 2, 3, 4, 5, 6, 7]  # hello world this is a test .
EOU_COUNTS = [[1, 1, 0, 0], [0, 0, 0, 0], [7, 0, 0, 0], [0, 1, 0, 0]]
EOU_ENDS = [[0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 0], [0, 0, 0, 0]]
EOU_D = 3 + 128
SOUND_THRESHOLD = -12.0


def tensor_info(name, elem, shape):
    return helper.make_tensor_value_info(name, elem, shape)


F32, I64, I32, BOOL = TensorProto.FLOAT, TensorProto.INT64, TensorProto.INT32, TensorProto.BOOL
BIG = 2**62


# ---------------------------------------------------------------- offline TDT

def tdt_encoder(rank2_output=False):
    g = Graph()
    shape = g.op("Shape", "audio_signal")
    t = g.op("Gather", shape, g.const(2, np.int64), axis=0)                   # T (scalar)
    f = g.op("Div", g.op("Add", t, g.const(7, np.int64)), g.const(8, np.int64))  # ceil(T / 8)
    frames = g.op("Range", g.const(0, np.int64), f, g.const(1, np.int64))
    odd = g.op("Cast", g.op("Mod", frames, g.const(2, np.int64)), to=F32)
    blank_row = g.op("Reshape", g.op("Mul", odd, g.const(60.0, np.float32)),
                     g.const([1, 1, -1], np.int64))                              # [1, 1, F]
    zero_row = g.op("Mul", blank_row, g.const(0.0, np.float32))
    mask = np.zeros((1, TDT_V, 1), np.float32)
    mask[0, TDT_BLANK, 0] = 1
    tokens = g.op("Mul", g.const(mask, hint="blank_mask"), blank_row)            # [1, V, F]
    dur = np.zeros((1, TDT_K, 1), np.float32)
    dur[0, 1, 0] = 10
    durations = g.op("Add", g.const(dur, hint="durations"), zero_row)            # [1, K, F]
    features = g.slice("audio_signal", 0, BIG, axis=2, step=8)                  # [1, 128, F]
    length = g.op("Reshape", g.op("Cast", "length", to=F32), g.const([1, 1, 1], np.int64))
    length_row = g.op("Add", length, zero_row)
    out = "outputs"
    if rank2_output:
        out = "outputs_3d"
    g.op("Concat", tokens, durations, features, length_row, axis=1, out=out)
    if rank2_output:
        g.op("Reshape", out, g.const([TDT_D, -1], np.int64), out="outputs")
    g.op("Reshape", f, g.const([1], np.int64), out="encoded_lengths")
    return g.model(
        "tdt_encoder",
        [tensor_info("audio_signal", F32, [1, 128, "T"]), tensor_info("length", I64, [1])],
        [tensor_info("outputs", F32, [TDT_D, "F"] if rank2_output else [1, TDT_D, "F"]),
         tensor_info("encoded_lengths", I64, [1])])


def tdt_decoder_joint(rank2_state=False):
    g = Graph()
    n = TDT_V + TDT_K
    scores = g.op("Reshape", g.slice("encoder_outputs", 0, n, axis=1, step=1), g.const([-1], np.int64))
    count = g.op("Cast", g.scalar_at("input_states_1", 0), to=I64)
    c = g.op("Mod", count, g.const(len(TDT_SEQUENCE), np.int64))
    bonus = np.zeros((len(TDT_SEQUENCE), n), np.float32)
    for i, tok in enumerate(TDT_SEQUENCE):
        bonus[i, tok] = 50
    bonus_row = g.op("Gather", g.const(bonus, hint="bonus"), c, axis=0)
    seq = g.const(TDT_SEQUENCE, np.int64, hint="sequence")
    prev_in_seq = g.op("Gather", seq, g.op("Mod", g.op("Add", count, g.const(len(TDT_SEQUENCE) - 1, np.int64)),
                                           g.const(len(TDT_SEQUENCE), np.int64)), axis=0)
    expected = g.op("Where", g.op("Equal", count, g.const(0, np.int64)),
                    g.const(TDT_BLANK, np.int64), prev_in_seq)
    target = g.op("Cast", g.scalar_at("targets", 0), to=I64)
    wrong = g.op("Cast", g.op("Not", g.op("Equal", target, expected)), to=F32)
    unk = np.zeros(n, np.float32)
    unk[0] = 1000
    penalty = g.op("Mul", wrong, g.const(unk, hint="unk"))
    total = g.op("Add", g.op("Add", scores, bonus_row), penalty)
    g.op("Reshape", total, g.const([1, 1, 1, n], np.int64), out="outputs")
    state1 = g.op("Add", "input_states_1", g.const(1.0, np.float32))
    if rank2_state:
        g.op("Reshape", state1, g.const([2, 640], np.int64), out="output_states_1")
    else:
        g.op("Identity", state1, out="output_states_1")
    g.op("Add", g.op("Mul", "input_states_2", g.const(0.0, np.float32)),
         g.op("Cast", target, to=F32), out="output_states_2")
    return g.model(
        "tdt_decoder_joint",
        [tensor_info("encoder_outputs", F32, [1, "D", 1]), tensor_info("targets", I32, [1, 1]),
         tensor_info("target_length", I32, [1]), tensor_info("input_states_1", F32, [2, 1, 640]),
         tensor_info("input_states_2", F32, [2, 1, 640])],
        [tensor_info("outputs", F32, [1, 1, 1, n]),
         tensor_info("output_states_1", F32, [2, 640] if rank2_state else [2, 1, 640]),
         tensor_info("output_states_2", F32, [2, 1, 640])])


def write_tdt(directory, encoder=None, decoder=None):
    os.makedirs(directory, exist_ok=True)
    for stale in ("encoder-model.onnx", "encoder-model.onnx.data"):
        if os.path.exists(os.path.join(directory, stale)):
            os.remove(os.path.join(directory, stale))
    # The real export keeps its weights beside the graph; so does this one with its float
    # constants (the integer ones stay inline, where shape inference needs them).
    model = encoder or tdt_encoder()
    for tensor in model.graph.initializer:
        if tensor.data_type == TensorProto.FLOAT:
            external_data_helper.set_external_data(tensor, "encoder-model.onnx.data")
    onnx.save_model(model, os.path.join(directory, "encoder-model.onnx"))
    onnx.save_model(decoder or tdt_decoder_joint(), os.path.join(directory, "decoder_joint-model.onnx"))
    with open(os.path.join(directory, "vocab.txt"), "w", encoding="utf-8") as f:
        for i, text in enumerate(TDT_VOCAB):
            f.write(f"{text} {i}\n")


# ---------------------------------------------------------------- streaming EOU

def eou_encoder():
    g = Graph()
    s_count = g.op("Cast", g.scalar_at("cache_last_channel", 0), to=I64)
    s = g.op("Mod", s_count, g.const(len(EOU_COUNTS), np.int64))
    shape = g.op("Shape", "audio_signal")
    n = g.op("Gather", shape, g.const(2, np.int64), axis=0)
    f = g.op("Div", g.op("Add", n, g.const(7, np.int64)), g.const(8, np.int64))
    frames = g.op("Range", g.const(0, np.int64), f, g.const(1, np.int64))          # [F]
    slot = g.op("Mod", frames, g.const(4, np.int64))
    features = g.slice("audio_signal", 0, BIG, axis=2, step=8)                     # [1, 128, F]
    loudest = g.op("ReduceMax", features, axes=[1], keepdims=0)                    # [1, F]
    sound = g.op("Cast", g.op("Greater", loudest, g.const(SOUND_THRESHOLD, np.float32)), to=F32)
    sound = g.op("Reshape", sound, g.const([-1], np.int64))                        # [F]

    def scripted(table, hint):
        rows = g.op("Gather", g.const(np.array(table, np.float32), hint=hint), s, axis=0)  # [4]
        per_frame = g.op("Gather", rows, slot, axis=0)                                       # [F]
        return g.op("Reshape", g.op("Mul", per_frame, sound), g.const([1, 1, -1], np.int64))

    counts = scripted(EOU_COUNTS, "counts")
    ends = scripted(EOU_ENDS, "ends")
    tag = g.op("Add", g.op("Add", g.op("Mul", s_count, g.const(64, np.int64)), frames),
               g.const(1, np.int64))
    tag = g.op("Reshape", g.op("Cast", tag, to=F32), g.const([1, 1, -1], np.int64))
    g.op("Concat", counts, ends, tag, features, axis=1, out="outputs")
    one = g.const(1.0, np.float32)
    g.op("Add", "cache_last_channel", one, out="new_cache_last_channel")
    g.op("Add", "cache_last_time", one, out="new_cache_last_time")
    g.op("Add", "cache_last_channel_len", g.const(1, np.int64), out="new_cache_last_channel_len")
    return g.model(
        "eou_encoder",
        [tensor_info("audio_signal", F32, [1, 128, "n"]), tensor_info("length", I64, [1]),
         tensor_info("cache_last_channel", F32, [17, 1, 70, 512]),
         tensor_info("cache_last_time", F32, [17, 1, 512, 8]),
         tensor_info("cache_last_channel_len", I64, [1])],
        [tensor_info("outputs", F32, [1, EOU_D, "F"]),
         tensor_info("new_cache_last_channel", F32, [17, 1, 70, 512]),
         tensor_info("new_cache_last_time", F32, [17, 1, 512, 8]),
         tensor_info("new_cache_last_channel_len", I64, [1])])


def eou_decoder_joint(rank3_logits=False):
    g = Graph()
    count = g.scalar_at("encoder_outputs", 0)
    end = g.scalar_at("encoder_outputs", 1)
    tag = g.scalar_at("encoder_outputs", 2)
    emitted = g.op("Cast", g.scalar_at("input_states_1", 0), to=I64)
    last_tag = g.scalar_at("input_states_2", 0)
    last_k = g.scalar_at("input_states_2", 1)
    zero = g.const(0.0, np.float32)
    k = g.op("Where", g.op("Equal", last_tag, tag), last_k, zero)
    seq = g.const(EOU_SEQUENCE, np.int64, hint="sequence")
    c_len = g.const(len(EOU_SEQUENCE), np.int64)
    token = g.op("Gather", seq, g.op("Mod", emitted, c_len), axis=0)
    idle = g.op("Where", g.op("Greater", end, g.const(0.5, np.float32)),
                g.const(EOU_ID, np.int64), g.const(EOU_BLANK, np.int64))
    choice = g.op("Where", g.op("Less", k, count), token, idle)
    prev_in_seq = g.op("Gather", seq, g.op("Mod", g.op("Add", emitted, g.const(len(EOU_SEQUENCE) - 1, np.int64)),
                                           c_len), axis=0)
    expected = g.op("Where", g.op("Equal", emitted, g.const(0, np.int64)),
                    g.const(EOU_BLANK, np.int64), prev_in_seq)
    target = g.op("Cast", g.scalar_at("targets", 0), to=I64)
    choice = g.op("Where", g.op("Equal", target, expected), choice, g.const(EOU_BAD, np.int64))
    ids = g.op("Range", g.const(0, np.int64), g.const(EOU_SCORES, np.int64), g.const(1, np.int64))
    scores = g.op("Mul", g.op("Cast", g.op("Equal", ids, choice), to=F32), g.const(10.0, np.float32))
    g.op("Reshape", scores, g.const([1, 1, EOU_SCORES] if rank3_logits else [1, 1, 1, EOU_SCORES], np.int64),
         out="outputs")
    g.op("Add", "input_states_1", g.const(1.0, np.float32), out="output_states_1")
    head = g.op("Concat", g.op("Reshape", tag, g.const([1], np.int64)),
                g.op("Reshape", g.op("Add", k, g.const(1.0, np.float32)), g.const([1], np.int64)),
                g.const(np.zeros(638, np.float32), hint="rest"), axis=0)
    g.op("Reshape", head, g.const([1, 1, 640], np.int64), out="output_states_2")
    return g.model(
        "eou_decoder_joint",
        [tensor_info("encoder_outputs", F32, ["B", "D", 1]), tensor_info("targets", I32, [1, 1]),
         tensor_info("target_length", I32, [1]), tensor_info("input_states_1", F32, [1, 1, 640]),
         tensor_info("input_states_2", F32, [1, 1, 640])],
        [tensor_info("outputs", F32, [1, 1, EOU_SCORES] if rank3_logits else [1, 1, 1, EOU_SCORES]),
         tensor_info("output_states_1", F32, [1, 1, 640]),
         tensor_info("output_states_2", F32, [1, 1, 640])])


def eou_tokenizer():
    return {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [
            {"id": i, "content": c, "single_word": False, "lstrip": False, "rstrip": False,
             "normalized": False, "special": True} for i, c in EOU_ADDED],
        "normalizer": None,
        "pre_tokenizer": {"type": "Metaspace", "replacement": "▁", "prepend_scheme": "always",
                          "split": True},
        "post_processor": None,
        "decoder": None,
        "model": {"type": "Unigram", "unk_id": 0, "byte_fallback": False,
                  "vocab": [[p, 0.0 if i == 0 else -float(i)] for i, p in enumerate(EOU_PIECES)]},
    }


def write_eou(directory, decoder=None):
    os.makedirs(directory, exist_ok=True)
    onnx.save_model(eou_encoder(), os.path.join(directory, "encoder.onnx"))
    onnx.save_model(decoder or eou_decoder_joint(), os.path.join(directory, "decoder_joint.onnx"))
    with open(os.path.join(directory, "tokenizer.json"), "w", encoding="utf-8") as f:
        json.dump(eou_tokenizer(), f, ensure_ascii=False, indent=2)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--out", help="fixture directory (gets tdt/, eou/ and the broken variants)")
    ap.add_argument("--data-dir", help="application data directory to install the models into")
    args = ap.parse_args()
    if not args.out and not args.data_dir:
        ap.error("give --out and/or --data-dir")

    if args.out:
        out = args.out
        write_tdt(os.path.join(out, "tdt"))
        write_eou(os.path.join(out, "eou"))
        write_tdt(os.path.join(out, "tdt-encoder-rank2"), encoder=tdt_encoder(rank2_output=True))
        write_tdt(os.path.join(out, "tdt-state-rank2"), decoder=tdt_decoder_joint(rank2_state=True))
        write_eou(os.path.join(out, "eou-logits-rank3"), decoder=eou_decoder_joint(rank3_logits=True))
        with open(os.path.join(out, "stamp"), "w") as f:
            f.write("ok\n")
    if args.data_dir:
        models = os.path.join(args.data_dir, "models", "parakeet")
        write_tdt(os.path.join(models, "tdt-0.6b-v3"))
        write_eou(os.path.join(models, "eou-120m", "realtime_eou_120m-v1-onnx"))
        print(f"Parakeet fixture models written under {models}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
