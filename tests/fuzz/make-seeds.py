#!/usr/bin/python3
"""Writes the fuzzer's seed corpus: one small valid file of each sound format
the layer decodes, so mutations start from inputs that reach deep into each
decoder. WAVE files are built here byte by byte (the ADPCM ones with their own
encoders); Ogg Vorbis comes from sox and MP3 from lame, needed only when the
seeds are made again.

Usage: make-seeds.py [OUTPUT_DIR]   (default: corpus/ beside this script)
"""
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))


def tone(frames, channels, rate, amplitude=0.6):
    """A float sine per channel (440 Hz, 660 Hz), shape (frames, channels)."""
    t = np.arange(frames) / rate
    return np.stack([amplitude * np.sin(2 * math.pi * (440 + 220 * c) * t) for c in range(channels)], axis=1)


def chunk(tag, payload):
    pad = b"\0" if len(payload) % 2 else b""
    return tag + struct.pack("<I", len(payload)) + payload + pad


def riff(*chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def fmt(tag, channels, rate, bits, block_align, extension=None, bytes_per_second=None):
    if bytes_per_second is None:
        bytes_per_second = rate * block_align
    payload = struct.pack("<HHIIHH", tag, channels, rate, bytes_per_second, block_align, bits)
    if extension is not None:
        payload += struct.pack("<H", len(extension)) + extension
    return chunk(b"fmt ", payload)


def fact(frames):
    return chunk(b"fact", struct.pack("<I", frames))


WAVE_PCM, WAVE_MS_ADPCM, WAVE_FLOAT, WAVE_ALAW, WAVE_MULAW, WAVE_IMA_ADPCM = 1, 2, 3, 6, 7, 0x11
WAVE_EXTENSIBLE = 0xFFFE


def pcm_wave(frames, channels, rate, bits):
    x = tone(frames, channels, rate)
    if bits == 8:
        data = np.round(x * 127 + 128).astype(np.uint8).tobytes()
    elif bits == 16:
        data = np.round(x * 32767).astype("<i2").tobytes()
    elif bits == 24:
        v = np.round(x * 8388607).astype("<i4").reshape(-1)
        data = b"".join(int(s).to_bytes(4, "little", signed=True)[:3] for s in v)
    elif bits == 32:
        data = np.round(x * 2147483647).astype("<i4").tobytes()
    block = channels * bits // 8
    return riff(fmt(WAVE_PCM, channels, rate, bits, block), chunk(b"data", data))


def float_wave(frames, channels, rate):
    data = tone(frames, channels, rate).astype("<f4").tobytes()
    return riff(fmt(WAVE_FLOAT, channels, rate, 32, 4 * channels, b""), fact(frames), chunk(b"data", data))


def guid(tag):
    return struct.pack("<I", tag) + bytes.fromhex("00001000800000aa00389b71")


def extensible_wave(frames, channels, rate, tag, bits):
    x = tone(frames, channels, rate)
    data = (x * 32767).round().astype("<i2").tobytes() if tag == WAVE_PCM else x.astype("<f4").tobytes()
    mask = 0x3 if channels == 2 else 0x4
    extension = struct.pack("<HI", bits, mask) + guid(tag)
    block = channels * bits // 8
    return riff(fmt(WAVE_EXTENSIBLE, channels, rate, bits, block, extension), chunk(b"data", data))


def alaw(sample):
    """One 16-bit sample to G.711 A-law."""
    sign = 0x80 if sample >= 0 else 0
    magnitude = min(abs(int(sample)) >> 3, 0xFFF)
    if magnitude < 32:
        code = magnitude >> 1
    else:
        exponent = magnitude.bit_length() - 5
        code = (exponent << 4) | ((magnitude >> exponent) & 0xF)
    return (code | sign) ^ 0x55


def mulaw(sample):
    """One 16-bit sample to G.711 mu-law."""
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(int(sample)) >> 2, 8158) + 33
    exponent = magnitude.bit_length() - 6
    mantissa = (magnitude >> (exponent + 1)) & 0xF
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def g711_wave(frames, rate, tag):
    encode = alaw if tag == WAVE_ALAW else mulaw
    x = np.round(tone(frames, 1, rate)[:, 0] * 32767)
    data = bytes(encode(s) for s in x)
    return riff(fmt(tag, 1, rate, 8, 1, b""), fact(frames), chunk(b"data", data))


IMA_STEPS = [
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80, 88, 97,
    107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598, 658, 724, 796,
    876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871,
    5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623,
    27086, 29794, 32767,
]
IMA_INDEX = [-1, -1, -1, -1, 2, 4, 6, 8]


class ImaEncoder:
    def __init__(self):
        self.predicted = 0
        self.index = 0

    def encode(self, sample):
        step = IMA_STEPS[self.index]
        diff = int(sample) - self.predicted
        nibble = 8 if diff < 0 else 0
        diff = abs(diff)
        change = step >> 3
        for bit in (4, 2, 1):
            if diff >= step:
                nibble |= bit
                diff -= step
                change += step
            step >>= 1
        self.predicted += -change if nibble & 8 else change
        self.predicted = max(-32768, min(32767, self.predicted))
        self.index = max(0, min(88, self.index + IMA_INDEX[nibble & 7]))
        return nibble


def ima_wave(blocks, channels, rate, block_align):
    per_block = 1 + (block_align - 4 * channels) * 2 // channels
    x = np.round(tone(blocks * per_block, channels, rate) * 32767).astype(int)
    encoders = [ImaEncoder() for _ in range(channels)]
    data = bytearray()
    for b in range(blocks):
        frames = x[b * per_block : (b + 1) * per_block]
        for c, e in enumerate(encoders):
            # The header holds the block's first sample exactly.
            e.predicted = int(frames[0, c])
            data += struct.pack("<hBB", e.predicted, e.index, 0)
        nibbles = [[e.encode(s) for s in frames[1:, c]] for c, e in enumerate(encoders)]
        # Eight samples of each channel in turn, two to a byte, low nibble first.
        for group in range(0, per_block - 1, 8):
            for c in range(channels):
                n = nibbles[c][group : group + 8]
                data += bytes(n[i] | (n[i + 1] << 4) for i in range(0, 8, 2))
        assert len(data) == (b + 1) * block_align
    extension = struct.pack("<H", per_block)
    return riff(
        fmt(WAVE_IMA_ADPCM, channels, rate, 4, block_align, extension, rate * block_align // per_block),
        fact(blocks * per_block),
        chunk(b"data", bytes(data)),
    )


MS_ADAPT = [230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230]
MS_COEFFICIENTS = [(256, 0), (512, -256), (0, 0), (192, 64), (240, 0), (460, -208), (392, -232)]


class MsAdpcmEncoder:
    def __init__(self, predictor, delta, sample1, sample2):
        self.c1, self.c2 = MS_COEFFICIENTS[predictor]
        self.delta, self.sample1, self.sample2 = delta, sample1, sample2

    def encode(self, sample):
        predicted = (self.sample1 * self.c1 + self.sample2 * self.c2) // 256
        nibble = max(-8, min(7, round((int(sample) - predicted) / self.delta)))
        new = max(-32768, min(32767, predicted + nibble * self.delta))
        self.delta = max(16, MS_ADAPT[nibble & 0xF] * self.delta // 256)
        self.sample2, self.sample1 = self.sample1, new
        return nibble & 0xF


def ms_adpcm_wave(blocks, channels, rate, block_align):
    per_block = 2 + (block_align - 7 * channels) * 2 // channels
    x = np.round(tone(blocks * per_block, channels, rate) * 32767).astype(int)
    data = bytearray()
    predictor = 1  # 2 * s1 - s2: a good fit for a smooth tone
    for b in range(blocks):
        frames = x[b * per_block : (b + 1) * per_block]
        # The header's second sample is the block's first one out.
        encoders = [
            MsAdpcmEncoder(predictor, max(16, abs(int(frames[1, c] - frames[0, c]))), int(frames[1, c]),
                           int(frames[0, c]))
            for c in range(channels)
        ]
        data += bytes([predictor] * channels)
        data += b"".join(struct.pack("<h", e.delta) for e in encoders)
        data += b"".join(struct.pack("<h", e.sample1) for e in encoders)
        data += b"".join(struct.pack("<h", e.sample2) for e in encoders)
        # Interleaved nibbles, the first in the high half of each byte.
        nibbles = [encoders[c].encode(frames[f, c]) for f in range(2, per_block) for c in range(channels)]
        data += bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(nibbles), 2))
        assert len(data) == (b + 1) * block_align
    extension = struct.pack("<HH", per_block, len(MS_COEFFICIENTS))
    extension += b"".join(struct.pack("<hh", c1, c2) for c1, c2 in MS_COEFFICIENTS)
    return riff(
        fmt(WAVE_MS_ADPCM, channels, rate, 4, block_align, extension, rate * block_align // per_block),
        fact(blocks * per_block),
        chunk(b"data", bytes(data)),
    )


def chunky_wave():
    """PCM with chunks before, between and after, one of odd length (padded)."""
    data = np.round(tone(100, 2, 22050) * 32767).astype("<i2").tobytes()
    return riff(
        chunk(b"JUNK", b"\0" * 5),
        fmt(WAVE_PCM, 2, 22050, 16, 4),
        chunk(b"LIST", b"INFOINAM" + struct.pack("<I", 5) + b"seed\0\0"),
        chunk(b"data", data),
        chunk(b"cue ", struct.pack("<I", 0)),
    )


def encoded(tool_args, suffix):
    """Runs an encoder that writes OUT; returns the bytes it wrote."""
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out" + suffix)
        source = os.path.join(work, "source.wav")
        with open(source, "wb") as f:
            f.write(pcm_wave(4000, 2, 8000, 16))
        subprocess.run([a.replace("SOURCE", source).replace("OUT", out) for a in tool_args], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(out, "rb") as f:
            return f.read()


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "corpus")
    os.makedirs(out_dir, exist_ok=True)
    seeds = {
        "pcm8-mono-8000.wav": pcm_wave(300, 1, 8000, 8),
        "pcm8-stereo-11025.wav": pcm_wave(200, 2, 11025, 8),
        "pcm16-mono-22050.wav": pcm_wave(300, 1, 22050, 16),
        "pcm16-stereo-44100.wav": pcm_wave(300, 2, 44100, 16),
        "pcm24-mono-16000.wav": pcm_wave(200, 1, 16000, 24),
        "pcm32-stereo-48000.wav": pcm_wave(100, 2, 48000, 32),
        "pcm16-chunks.wav": chunky_wave(),
        "float32-stereo-44100.wav": float_wave(150, 2, 44100),
        "extensible-pcm16-stereo.wav": extensible_wave(200, 2, 32000, WAVE_PCM, 16),
        "extensible-float32-mono.wav": extensible_wave(200, 1, 24000, WAVE_FLOAT, 32),
        "alaw-mono-8000.wav": g711_wave(400, 8000, WAVE_ALAW),
        "mulaw-mono-8000.wav": g711_wave(400, 8000, WAVE_MULAW),
        "ima-adpcm-mono.wav": ima_wave(3, 1, 11025, 36),
        "ima-adpcm-stereo.wav": ima_wave(2, 2, 22050, 72),
        "ms-adpcm-mono.wav": ms_adpcm_wave(3, 1, 11025, 64),
        "ms-adpcm-stereo.wav": ms_adpcm_wave(2, 2, 22050, 128),
    }
    if shutil.which("sox"):
        seeds["vorbis-mono-8000.ogg"] = encoded(["sox", "SOURCE", "-C", "-1", "-c", "1", "-r", "8000", "OUT",
                                                 "trim", "0", "0.3"], ".ogg")
        seeds["vorbis-stereo-11025.ogg"] = encoded(["sox", "SOURCE", "-C", "-1", "-r", "11025", "OUT", "trim", "0",
                                                    "0.2"], ".ogg")
    else:
        print("make-seeds: no sox, so no Ogg Vorbis seeds", file=sys.stderr)
    if shutil.which("lame"):
        seeds["mp3-mono-8000.mp3"] = encoded(["lame", "--quiet", "-b", "8", "-m", "m", "--resample", "8", "SOURCE",
                                              "OUT"], ".mp3")
        seeds["mp3-stereo-32000.mp3"] = encoded(["lame", "--quiet", "-b", "32", "-m", "j", "--resample", "32",
                                                 "SOURCE", "OUT"], ".mp3")
        # Big enough frames for lame's Info header, which gives the length.
        seeds["mp3-info-tag-8000.mp3"] = encoded(["lame", "--quiet", "-b", "32", "SOURCE", "OUT"], ".mp3")
        seeds["mp3-id3v2-16000.mp3"] = encoded(["lame", "--quiet", "-b", "16", "-m", "m", "--resample", "16",
                                                "--id3v2-only", "--tt", "seed", "SOURCE", "OUT"], ".mp3")
    else:
        print("make-seeds: no lame, so no MP3 seeds", file=sys.stderr)
    for name, data in sorted(seeds.items()):
        assert len(data) <= 8192, (name, len(data))
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
        print(f"{len(data):6d}  {name}")


if __name__ == "__main__":
    main()
