#!/usr/bin/python3
"""Synthesize the sample sounds in assets/.

Every sound is built from sine tones, so the output is reproducible and the
frequencies below can be checked by tests.

Needs numpy. The `lame` command is needed only to regenerate assets/loop3.mp3;
the committed assets are used as they are otherwise.
"""

import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
PEAK = 0.5  # about -6 dBFS

# Loop: 16 equal notes; the length is a multiple of the 1152-sample MP3 frame
# so a gapless decoder gets back exactly these samples.
LOOP_FRAMES = 153
LOOP_SAMPLES = LOOP_FRAMES * 1152  # 176256 samples, about 4.0 s
LOOP_FIRST_NOTE_HZ = 880.0  # A5, played only once, at the loop start
LOOP_NOTES_HZ = [LOOP_FIRST_NOTE_HZ,
                 523.25, 659.25, 783.99, 659.25,   # C5 E5 G5 E5
                 440.00, 523.25, 659.25, 523.25,   # A4 C5 E5 C5
                 349.23, 440.00, 523.25, 440.00,   # F4 A4 C5 A4
                 392.00, 493.88, 587.33]           # G4 B4 D5
LOOP_BASS_HZ = [65.41, 55.00, 87.31, 98.00]  # C2 A1 F2 G2, one per bar
LOOP_BITRATE_KBPS = 128

# Effects: one pure tone each, far from one another and above the loop's notes.
EFFECTS = {  # name: (frequency Hz, duration s)
    "hapyou1": (1500.0, 0.35),
    "hapyou2": (2500.0, 0.45),
    "toujyo": (3500.0, 0.60),
}

ASSETS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
# A minute of the loop, for timing whole-file loads.
BENCH_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "data")
BENCH_LOOPS = 15


def envelope(n, attack, decay):
    """Quick rise, exponential decay, and a final taper so both ends are exactly 0."""
    t = np.arange(n) / RATE
    env = np.exp(-t / decay)
    a = int(attack * RATE)
    env[:a] *= 0.5 - 0.5 * np.cos(np.pi * np.arange(a) / a)
    r = min(int(0.02 * RATE), n // 2)
    env[n - r:] *= np.linspace(1.0, 0.0, r)
    return env


def tone(freq, n, attack=0.005, decay=0.15):
    t = np.arange(n) / RATE
    return np.sin(2 * np.pi * freq * t) * envelope(n, attack, decay)


def to_pcm16(signal):
    """Scale to PEAK and convert; signal is (samples,) or (samples, channels)."""
    signal = signal * (PEAK / np.max(np.abs(signal)))
    return np.round(signal * 32767).astype("<i2")


def write_wav(path, pcm):
    channels = 1 if pcm.ndim == 1 else pcm.shape[1]
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def make_loop():
    note_len = LOOP_SAMPLES // len(LOOP_NOTES_HZ)
    bass_len = LOOP_SAMPLES // len(LOOP_BASS_HZ)
    assert note_len * len(LOOP_NOTES_HZ) == LOOP_SAMPLES
    assert bass_len * len(LOOP_BASS_HZ) == LOOP_SAMPLES
    left = np.zeros(LOOP_SAMPLES)
    right = np.zeros(LOOP_SAMPLES)
    for i, freq in enumerate(LOOP_NOTES_HZ):
        note = tone(freq, note_len, decay=0.12)
        pan = 0.35 if i % 2 else -0.35  # alternate sides for a little width
        s = slice(i * note_len, (i + 1) * note_len)
        left[s] += note * (1 - pan) / 2
        right[s] += note * (1 + pan) / 2
    for i, freq in enumerate(LOOP_BASS_HZ):
        # Slow swell so the bass stays soft and also ends each bar at zero.
        bass = tone(freq, bass_len, attack=0.05, decay=0.6) * 0.15
        s = slice(i * bass_len, (i + 1) * bass_len)
        left[s] += bass
        right[s] += bass
    pcm = to_pcm16(np.stack([left, right], axis=1))
    assert not pcm[0].any() and not pcm[-1].any(), "loop must start and end silent"
    return pcm


def encode_mp3(pcm, path):
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "loop.wav")
        write_wav(wav, pcm)
        # lame keeps its info tag (encoder delay and padding) for gapless playback.
        try:
            subprocess.run(["lame", "--silent", "--noreplaygain", "-q", "2",
                            "--cbr", "-b", str(LOOP_BITRATE_KBPS), wav, path],
                           check=True)
        except FileNotFoundError:
            sys.exit("the `lame` command is needed to regenerate loop3.mp3")


def main():
    os.makedirs(ASSETS, exist_ok=True)
    summary = []

    for name, (freq, seconds) in EFFECTS.items():
        n = int(round(seconds * RATE))
        pcm = to_pcm16(tone(freq, n, attack=0.003, decay=seconds / 4))
        write_wav(os.path.join(ASSETS, name + ".wav"), pcm)
        summary.append((name + ".wav", n, "%g Hz, mono" % freq))

    encode_mp3(make_loop(), os.path.join(ASSETS, "loop3.mp3"))
    summary.append(("loop3.mp3", LOOP_SAMPLES,
                    "first note %g Hz, notes %g-%g Hz, bass %g-%g Hz, stereo, %d kbit/s"
                    % (LOOP_FIRST_NOTE_HZ, min(LOOP_NOTES_HZ[1:]), max(LOOP_NOTES_HZ[1:]),
                       min(LOOP_BASS_HZ), max(LOOP_BASS_HZ), LOOP_BITRATE_KBPS)))

    os.makedirs(BENCH_DATA, exist_ok=True)
    encode_mp3(np.tile(make_loop(), (BENCH_LOOPS, 1)), os.path.join(BENCH_DATA, "music-60s.mp3"))
    summary.append(("music-60s.mp3", LOOP_SAMPLES * BENCH_LOOPS, "the loop %d times, for benchmarks" % BENCH_LOOPS))

    for name, n, desc in summary:
        print("%-12s %7d samples  %.3f s  %s" % (name, n, n / RATE, desc))


if __name__ == "__main__":
    main()
