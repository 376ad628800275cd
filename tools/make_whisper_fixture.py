#!/usr/bin/env python3
"""Writes a tiny multilingual ggml Whisper model whose greedy decoding emits a chosen text.

No Whisper weights can be downloaded here, so the tests get a model that whisper.cpp loads and runs
like a real one (same file layout, f16 matrices, full vocabulary size, 1500 audio frames, 448 text
positions) but whose output is known in advance, whatever the audio:

- Every residual branch of the decoder writes nothing: the outputs of self-attention, cross-attention
  and the MLP are zero matrices with zero biases. The hidden state at text position p is therefore the
  embedding of the input token plus the learned positional embedding of p.
- Each text position p that should emit a token gets a key k_p: a zero-mean row of a Hadamard matrix,
  so the keys are orthonormal and survive the final layer norm unchanged in direction. The positional
  embedding of p is A * k_p, and the embedding row of a token (which is also the output projection)
  is the sum of the keys of the positions that emit it.
- The logit of the token scripted for p is then about gain * sqrt(D), 40 here, while every unscripted
  token scores 0 and the input token at most gain * sqrt(D) * uses / A. That margin keeps the
  scripted token's probability at 1 in f16, so greedy decoding, the temperature fallback and the
  no-speech test all pick the script.

The script is a text that is split into word pieces (a word with its leading white space, or a run
of punctuation); "<|1.50|>" inserts a timestamp token. Decoding ends with end-of-text after the last
piece. The default prompt of whisper_full is start-of-transcript, language, task (three positions,
timestamps on), so the first scripted token is emitted at position 2; --prompt-length moves that.
The vocabulary holds our own strings only: the single printable ASCII characters, a space, and the
script's pieces; whisper.cpp names the ids past the stored ones itself.
"""

import argparse
import os
import re
import struct
import sys

import numpy as np

# Multilingual token layout (a vocabulary of 51865 ids): 50257 text ids, then the special tokens.
N_VOCAB = 51865
TOKEN_EOT = 50257
TOKEN_BEG = 50364  # first timestamp token, <|0.00|>; one per 20 ms up to <|30.00|>

N_MELS = 80
N_FFT_BINS = 201  # 400-point FFT of 16 kHz audio
N_AUDIO_CTX = 1500
N_TEXT_CTX = 448
N_HEAD = 2
N_LAYER = 1

POS_SCALE = 16.0  # A: positional keys dominate the input token's embedding
LN_GAIN = 5.0     # final layer-norm gain: the scripted logit is LN_GAIN * sqrt(D)


def split_script(text):
    """Word pieces and timestamp tokens of the script, in order."""
    tokens = []
    for m in re.finditer(r"<\|(\d+(?:\.\d+)?)\|>|\s*\w+|\s*[^\w\s<]+|\s*<|\s+", text):
        if m.group(1) is not None:
            step = round(float(m.group(1)) / 0.02)
            if step > N_VOCAB - 1 - TOKEN_BEG:
                sys.exit(f"timestamp {m.group(1)} is past 30 s")
            tokens.append(TOKEN_BEG + step)
        else:
            tokens.append(m.group(0))
    return tokens


def build_vocab(pieces):
    vocab = [chr(c) for c in range(33, 127)] + [" "]
    index = {s: i for i, s in enumerate(vocab)}
    for p in pieces:
        if isinstance(p, str) and p not in index:
            index[p] = len(vocab)
            vocab.append(p)
    return vocab, index


def hadamard(n):
    h = np.array([[1.0]])
    while h.shape[0] < n:
        h = np.block([[h, h], [h, -h]])
    return h


def mel_filters(sr=16000, n_fft=400, n_mels=N_MELS):
    """Slaney-scale triangular filters with area normalisation (the usual Whisper front end)."""
    def hz_to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        lin = f / (200.0 / 3)
        log_part = 15.0 + np.log(np.maximum(f, 1e-10) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, log_part, lin)

    def mel_to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        lin = m * (200.0 / 3)
        log_part = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, log_part, lin)

    fft_freqs = np.linspace(0, sr / 2, n_fft // 2 + 1)
    mel_pts = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(sr / 2), n_mels + 2))
    fdiff = np.diff(mel_pts)
    ramps = mel_pts[:, None] - fft_freqs[None, :]
    lower = -ramps[:-2] / fdiff[:-1, None]
    upper = ramps[2:] / fdiff[1:, None]
    w = np.maximum(0, np.minimum(lower, upper))
    w *= (2.0 / (mel_pts[2:n_mels + 2] - mel_pts[:n_mels]))[:, None]
    return w.astype(np.float32)


class Writer:
    def __init__(self, f):
        self.f = f

    def i32(self, *vals):
        self.f.write(struct.pack("<" + "i" * len(vals), *vals))

    def tensor(self, name, arr):
        # Matrices are f16 (whisper.cpp's convolution requires it); vectors and positional
        # embeddings stay f32. Dimensions are stored innermost first.
        arr = np.ascontiguousarray(arr)
        is_f16 = arr.dtype == np.float16
        data = arr if is_f16 else arr.astype(np.float32)
        name_b = name.encode()
        self.i32(arr.ndim, len(name_b), 1 if is_f16 else 0)
        self.i32(*reversed(arr.shape))
        self.f.write(name_b)
        self.f.write(data.tobytes())


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--text", required=True, help="text the model emits for every 30 s window")
    ap.add_argument("--prompt-length", type=int, default=3,
                    help="tokens whisper_full puts before the output: 3 (start, language, task), "
                         "4 when timestamps are off")
    ap.add_argument("--seed", type=int, default=1234)
    ap.add_argument("output")
    args = ap.parse_args()

    script = split_script(args.text)
    vocab, index = build_vocab(script)
    ids = [index[p] if isinstance(p, str) else p for p in script] + [TOKEN_EOT]

    first = args.prompt_length - 1
    positions = list(range(first, first + len(ids)))
    if positions[-1] >= N_TEXT_CTX // 2:
        sys.exit("script too long")
    d = 64
    while d - 1 < len(ids):
        d *= 2
    keys = hadamard(d)[1:] / np.sqrt(d)  # zero-mean orthonormal rows

    rng = np.random.default_rng(args.seed)

    def rand(*shape, std=0.02):
        return (rng.standard_normal(shape) * std).astype(np.float16)

    tok_emb = np.zeros((N_VOCAB, d), dtype=np.float64)
    pos_emb = np.zeros((N_TEXT_CTX, d), dtype=np.float32)
    for i, (tok, pos) in enumerate(zip(ids, positions)):
        tok_emb[tok] += keys[i]
        pos_emb[pos] = POS_SCALE * keys[i]

    # The encoder only has to produce finite values: small random weights, sinusoidal positions.
    enc_pos = np.zeros((N_AUDIO_CTX, d), dtype=np.float32)
    t = np.arange(N_AUDIO_CTX)[:, None]
    inv = np.exp(-np.log(10000.0) * np.arange(d // 2) / (d // 2 - 1))[None, :]
    enc_pos[:, : d // 2] = np.sin(t * inv)
    enc_pos[:, d // 2:] = np.cos(t * inv)

    tmp = args.output + ".tmp"
    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    with open(tmp, "wb") as f:
        w = Writer(f)
        f.write(struct.pack("<I", 0x67676D6C))  # "ggml"
        # Encoder and decoder have one width, as in every Whisper model; ftype 1 = mostly f16.
        w.i32(N_VOCAB, N_AUDIO_CTX, d, N_HEAD, N_LAYER, N_TEXT_CTX, d, N_HEAD, N_LAYER, N_MELS, 1)
        w.i32(N_MELS, N_FFT_BINS)
        f.write(mel_filters().tobytes())
        w.i32(len(vocab))
        for word in vocab:
            b = word.encode()
            f.write(struct.pack("<I", len(b)))
            f.write(b)

        w.tensor("encoder.positional_embedding", enc_pos)
        w.tensor("encoder.conv1.weight", rand(d, N_MELS, 3, std=0.05))
        w.tensor("encoder.conv1.bias", zeros(d, 1))
        w.tensor("encoder.conv2.weight", rand(d, d, 3, std=0.05))
        w.tensor("encoder.conv2.bias", zeros(d, 1))
        for layer in range(N_LAYER):
            p = f"encoder.blocks.{layer}."
            attention(w, p + "attn", d, rand, out=rand(d, d))
            mlp(w, p, d, rand, out=rand(d, 4 * d))
        layer_norm(w, "encoder.ln_post", d)

        w.tensor("decoder.positional_embedding", pos_emb)
        w.tensor("decoder.token_embedding.weight", tok_emb.astype(np.float16))
        # Silent blocks: zero output projections add nothing to the residual stream.
        for layer in range(N_LAYER):
            p = f"decoder.blocks.{layer}."
            attention(w, p + "attn", d, rand, out=zeros(d, d, dtype=np.float16))
            attention(w, p + "cross_attn", d, rand, out=zeros(d, d, dtype=np.float16))
            mlp(w, p, d, rand, out=zeros(d, 4 * d, dtype=np.float16))
        layer_norm(w, "decoder.ln", d, gain=LN_GAIN)
    os.replace(tmp, args.output)


def zeros(*shape, dtype=np.float32):
    return np.zeros(shape, dtype=dtype)


def layer_norm(w, prefix, n, gain=1.0):
    w.tensor(prefix + ".weight", np.full(n, gain, dtype=np.float32))
    w.tensor(prefix + ".bias", zeros(n))


def attention(w, prefix, n, rand, out):
    w.tensor(prefix + ".query.weight", rand(n, n))
    w.tensor(prefix + ".query.bias", zeros(n))
    w.tensor(prefix + ".key.weight", rand(n, n))
    w.tensor(prefix + ".value.weight", rand(n, n))
    w.tensor(prefix + ".value.bias", zeros(n))
    w.tensor(prefix + ".out.weight", out)
    w.tensor(prefix + ".out.bias", zeros(n))
    layer_norm(w, prefix + "_ln", n)


def mlp(w, prefix, n, rand, out):
    layer_norm(w, prefix + "mlp_ln", n)
    w.tensor(prefix + "mlp.0.weight", rand(4 * n, n))
    w.tensor(prefix + "mlp.0.bias", zeros(4 * n))
    w.tensor(prefix + "mlp.2.weight", out)
    w.tensor(prefix + "mlp.2.bias", zeros(n))


if __name__ == "__main__":
    main()
