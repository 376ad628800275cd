#!/usr/bin/python3
"""Reference log-mel front ends of the two Parakeet recognisers, in numpy float64.

Written from the definitions, vectorised, independently of the C++ front ends, to check them:

    logmel_reference.py tdt IN.f32 OUT.f64      raw TDT log-mel (before standardisation), [T, 128]
    logmel_reference.py tdt-std IN.f32 OUT.f64  standardised TDT features, [T, 128]
    logmel_reference.py eou IN.f32 OUT.f64      streaming front end, [128, F]
    logmel_reference.py time tdt SECONDS REPEATS
        times the TDT front end over SECONDS of seeded noise, REPEATS times; prints one duration
        in seconds per line (the interpreter's start-up and the input are not timed)

IN holds little-endian float32 mono samples at 16 kHz; OUT gets little-endian float64, row-major.
The shape is printed on standard output as "rows cols".
"""

import sys
import time

import numpy as np

SR = 16000
N_FFT = 512
WIN = 400
HOP = 160
N_MELS = 128
# The constants the front ends define in single precision, taken at their float32 values.
PRE = float(np.float32(0.97))
TWO_PI = float(np.float32(6.2831855))
LOG_FLOOR = 2.0 ** -24
STD_EPS = float(np.float32(1e-5))


def hann():
    """The analysis window as both front ends define it: 400 single-precision values,
    0.5 - 0.5 cos(i * 2pi / 399) evaluated in float32 (near its ends that differs from the exact
    window by up to 1e-4 relative, which shows in the quietest bands). The cosine is taken in
    float64 and rounded, i.e. correctly rounded."""
    i = np.arange(WIN, dtype=np.float32)
    arg = (i * np.float32(TWO_PI)) / np.float32(WIN - 1)
    c = np.cos(arg.astype(np.float64)).astype(np.float32)
    return (np.float32(0.5) - np.float32(0.5) * c).astype(np.float64)


def frames_of(padded, count):
    """count windows of WIN samples, HOP apart, as a strided view."""
    stride = padded.strides[0]
    return np.lib.stride_tricks.as_strided(padded, shape=(count, WIN), strides=(HOP * stride, stride),
                                           writeable=False)


def power_spectrum(padded, count):
    spec = np.fft.rfft(frames_of(padded, count) * hann(), n=N_FFT, axis=1)
    return spec.real ** 2 + spec.imag ** 2  # [count, 257]


def slaney_mel_filterbank():
    """Slaney-scale triangles from 0 Hz to SR / 2, each scaled to unit area (2 / width)."""
    f_sp = 200.0 / 3.0
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0

    def to_mel(f):
        f = np.asarray(f, dtype=np.float64)
        return np.where(f < min_log_hz, f / f_sp,
                        min_log_mel + np.log(np.maximum(f, 1e-300) / min_log_hz) / logstep)

    def to_hz(m):
        m = np.asarray(m, dtype=np.float64)
        return np.where(m < min_log_mel, m * f_sp, min_log_hz * np.exp((m - min_log_mel) * logstep))

    edges = to_hz(np.linspace(0.0, float(to_mel(SR / 2.0)), N_MELS + 2))
    bins = np.arange(N_FFT // 2 + 1) * SR / N_FFT
    rising = (bins[None, :] - edges[:-2, None]) / np.diff(edges)[:-1, None]
    falling = (edges[2:, None] - bins[None, :]) / np.diff(edges)[1:, None]
    weights = np.maximum(0.0, np.minimum(rising, falling))
    return weights * (2.0 / (edges[2:] - edges[:-2]))[:, None]


def htk_mel_filterbank():
    """HTK-scale triangles from 0 Hz to 8000 Hz, equal-area. The top edge's mel value is the
    front end's constant 2840.0232 (2595 log10(1 + 8000 / 700) to eight digits)."""
    mel_max = 2840.0232
    hz = 700.0 * (10.0 ** (np.linspace(0.0, mel_max, N_MELS + 2) / 2595.0) - 1.0)
    bins = np.arange(N_FFT // 2 + 1) * (SR / N_FFT)
    lo, mid, hi = hz[:-2, None], hz[1:-1, None], hz[2:, None]
    up = np.where((bins >= lo) & (bins <= mid), (bins - lo) / (mid - lo), 0.0)
    down = np.where((bins > mid) & (bins <= hi), (hi - bins) / (hi - mid), 0.0)
    return (up + down) * (2.0 / (hi - lo))


def tdt_log_mel(x):
    x = np.asarray(x, dtype=np.float64)
    y = x.copy()
    y[1:] = x[1:] - PRE * x[:-1]
    padded = np.concatenate([np.zeros(N_FFT // 2), y, np.zeros(N_FFT // 2)])
    count = len(x) // HOP + 1
    mel = power_spectrum(padded, count) @ slaney_mel_filterbank().T
    return np.log(mel + LOG_FLOOR)


def tdt_standardised(x):
    v = tdt_log_mel(x)
    if v.shape[0] < 2:
        return np.zeros_like(v)
    return (v - v.mean(axis=0)) / (v.std(axis=0, ddof=1) + STD_EPS)


def eou_features(x):
    x = np.asarray(x, dtype=np.float64)
    clean = np.where(np.isfinite(x), x, 0.0)
    y = clean.copy()
    y[1:] = clean[1:] - PRE * clean[:-1]
    padded = np.concatenate([np.zeros(256), y, np.zeros(256)])
    count = max(len(padded) - WIN, 0) // HOP + 1
    power = power_spectrum(padded, count)
    power[~np.isfinite(power)] = 0.0
    mel = htk_mel_filterbank() @ power.T
    return np.log(np.maximum(mel, 0.0) + LOG_FLOOR)  # [128, F]


def main(argv):
    if len(argv) == 5 and argv[1] == "time" and argv[2] == "tdt":
        seconds, repeats = float(argv[3]), int(argv[4])
        x = np.random.default_rng(7).uniform(-0.5, 0.5, int(seconds * SR)).astype(np.float32)
        for _ in range(repeats):
            start = time.perf_counter()
            tdt_standardised(x)
            print(f"{time.perf_counter() - start:.9f}")
        return 0
    if len(argv) != 4 or argv[1] not in ("tdt", "tdt-std", "eou"):
        sys.stderr.write(__doc__)
        return 2
    x = np.fromfile(argv[2], dtype="<f4")
    fn = {"tdt": tdt_log_mel, "tdt-std": tdt_standardised, "eou": eou_features}[argv[1]]
    out = np.ascontiguousarray(fn(x), dtype="<f8")
    out.tofile(argv[3])
    print(out.shape[0], out.shape[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
