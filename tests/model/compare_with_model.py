#!/usr/bin/env python3
"""Checks an encoder tool's frames against the reference model, byte for byte.

    compare_with_model.py ENCODE_TOOL [--stage-driver DRIVER] [--emulator EMULATOR] [--trace]

Runs the model's self-test, builds a few seconds of varied synthetic input, runs
`ENCODE_TOOL -q -r IN OUT` on it (raw s16le mono in, 120-byte frames out) and compares
every frame with the model's. On a mismatch it prints the first differing frame
and bit, with the model's intermediate values of that frame under --trace, and
exits 1.

Sample buffers cannot reach everything: the transform's gain keeps region
energies far from saturation, so a region code never grows past about 100 bits
and the transform never saturates. With --stage-driver (model_stage_driver), the
front end (window and fold, norm shift, transform), the transform alone (scaled by
any shift) and encode_frame are also fed such inputs directly.
With --emulator (qemu-i386), the tool and the driver are 32-bit programs run through it.
"""

import math
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import encoder_model  # noqa: E402

FRAME = encoder_model.FRAME_SAMPLES
RATE = 32000


class Noise:
    """xorshift32: the same numbers on every Python and platform."""

    def __init__(self, seed):
        self.state = seed & 0xFFFFFFFF or 1

    def next32(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return x

    def uniform(self, amplitude):
        """An integer in -amplitude .. amplitude."""
        return self.next32() % (2 * amplitude + 1) - amplitude

    def sample(self):
        """Any 16-bit value, as random bytes would give."""
        return (self.next32() >> 16) - 32768


# A command that runs the tool and the driver (qemu-i386 for 32-bit builds), if any.
EMULATOR = []

def clip(x):
    return max(-32768, min(32767, int(round(x))))


def tone(frames, freq, amplitude):
    return [clip(amplitude * math.sin(2 * math.pi * freq * n / RATE)) for n in range(frames * FRAME)]


def build_signal():
    """Segments of whole frames, each aimed at a different corner of the encoder."""
    noise = Noise(0x51A7E)
    segments = []

    def add(name, samples):
        assert len(samples) % FRAME == 0
        segments.append((name, samples))

    add("silence", [0] * (3 * FRAME))
    for level in (3, 100, 1000, 8000, 32767):
        add(f"white noise {level}", [noise.uniform(level) for _ in range(6 * FRAME)])
    add("tone 440 Hz", tone(5, 440, 12000))
    add("tone 3 kHz full scale", tone(5, 3000, 32767))
    add("tone 11 kHz quiet", tone(5, 11025, 40))
    add("tone 15 kHz (above the coded band)", tone(4, 15000, 20000))
    add("two tones", [clip(a + b) for a, b in zip(tone(5, 697, 9000), tone(5, 1209, 9000))])
    sweep_frames = 16
    count = sweep_frames * FRAME
    phase = 0.0
    sweep = []
    for n in range(count):
        freq = 40.0 * (15500.0 / 40.0) ** (n / count)
        phase += 2 * math.pi * freq / RATE
        sweep.append(clip(20000 * math.sin(phase)))
    add("sweep 40 Hz to 15.5 kHz", sweep)
    add("square 1 kHz full scale",
        [32767 if (n * 1000 // (RATE // 2)) % 2 == 0 else -32768 for n in range(6 * FRAME)])
    add("square 50 Hz full scale",
        [32767 if (n * 50 // (RATE // 2)) % 2 == 0 else -32768 for n in range(6 * FRAME)])
    add("alternating full scale", [32767 if n % 2 == 0 else -32768 for n in range(5 * FRAME)])
    add("constant full scale", [-32768] * (3 * FRAME))
    bursts = [0] * (10 * FRAME)
    for start in (200, 1700, 3100, 4650, 5900):
        for n in range(start, start + 96):
            bursts[n] = noise.sample()
    add("loud bursts in silence", bursts)
    add("single clicks", [32767 if n % 1111 == 0 else 0 for n in range(5 * FRAME)])
    add("near zero", [noise.uniform(1) for _ in range(5 * FRAME)])
    add("lone ones", [1 if n % 257 == 0 else 0 for n in range(3 * FRAME)])
    add("random bytes", [noise.sample() for _ in range(12 * FRAME)])
    add("noise with DC", [clip(16000 + noise.uniform(3000)) for _ in range(4 * FRAME)])
    add("tone under noise", [clip(t + noise.uniform(200)) for t in tone(6, 5000, 25000)])
    add("fade in", [clip(s * n / (6 * FRAME)) for n, s in enumerate(
        noise.uniform(30000) for _ in range(6 * FRAME))])
    add("silence at the end", [0] * (2 * FRAME))
    return segments


def coefficients_with_energy(energy):
    """20 coefficients whose squares add up to exactly energy."""
    coefs = []
    for i in range(20):
        c = min(32767, math.isqrt(energy))
        coefs.append(c if i % 2 == 0 else -c)
        energy -= c * c
    assert energy == 0
    return coefs


def stage_cases():
    """Inputs for the stage driver: (mode, list of records as lists of Fix16)."""
    noise = Noise(0xC0DEC)

    def full():
        return [noise.sample() for _ in range(640)]

    front = [full() + full() for _ in range(8)]
    alt = [32767 if k % 2 == 0 else -32768 for k in range(640)]
    front += [alt + alt, [32767] * 1280, [-32768] * 1280, [0] * 640 + alt,
              [noise.uniform(60) for _ in range(1280)],
              [0] * 1280, [1] + [0] * 1279, [0] * 700 + [-1] + [0] * 579]
    # Sparse frames: a peak far above the mean keeps the shift up.
    for peak in (437, 438, 13999, 14000, 32767, -32768):
        rec = [0] * 1280
        rec[640 + 5] = peak
        rec[640 + 600] = peak // 3
        front.append(rec)

    # The transform unscaled, up to saturation ...
    dct = [[0] + full() for _ in range(10)]
    dct += [[0] + v for v in ([16067] * 640, [16068] * 640, [32767] * 640, [-32768] * 640, alt,
                              [noise.uniform(40) for _ in range(640)])]
    for pos in (0, 1, 319, 320, 639):
        rec = [0] * 641
        rec[1 + pos] = -32768
        dct.append(rec)
    # Full-scale square waves matched to one basis function: the later rotations see far
    # larger values than the first, and the matched coefficient saturates.
    for k in (0, 189, 210, 320, 639):
        for amplitude in (20000, 30000, 32767):
            dct.append([0] + [amplitude if math.cos(math.pi * (n + 0.5) * (k + 0.5) / 640) >= 0 else -amplitude
                              for n in range(640)])
    # ... and scaled by every shift a frame can get, at the largest values each can scale.
    for shift in range(-1, 10):
        limit = 32767 if shift <= 0 else 32767 >> shift
        dct.append([shift] + [noise.uniform(limit) for _ in range(640)])
        dct.append([shift] + [limit if n % 3 else -limit - 1 for n in range(640)])

    frames = []
    for shift in range(-1, 10):
        frames.append([28, shift] + full())
        frames.append([28, shift] + [0] * 640)
    # Region levels from silent to saturating, so that coded indices fall and rise
    # steeply, clamp at both ends, and loud regions under-coded at 24 need long codes.
    for n in range(60):
        shift = n % 11 - 1
        coefs = []
        for _r in range(32):
            level = noise.next32() % 17
            amplitude = 0 if level == 0 else min(32767, 1 << (level - 2) if level > 1 else 1)
            coefs += [noise.uniform(amplitude) for _ in range(20)]
        frames.append([28, shift] + coefs)
    # One or a few full-scale regions in a quiet frame: category 0 with clamped levels.
    for n in range(20):
        coefs = [noise.uniform(3) for _ in range(640)]
        for _ in range(1 + n % 4):
            r = noise.next32() % 28
            coefs[20 * r:20 * r + 20] = [noise.sample() for _ in range(20)]
        frames.append([28, n % 3 - 1] + coefs)
    # Region energies on both sides of the measurement's rounding threshold (57926 after
    # normalization), reached directly, after halvings and after doublings.
    for energy in (28962, 28963, 57925, 57926, 115851, 115852, (57926 << 14) - 1, 57926 << 14):
        for shift in (-1, 0, 9):
            coefs = [0] * 640
            coefs[60:80] = coefficients_with_energy(energy)
            frames.append([28, shift] + coefs)
    # encode_frame also takes 14 regions (16 categorizations, a 4-bit field).
    frames += [[14] + rec[1:] for rec in frames[22:32]]
    return [("front", front), ("dct", dct), ("frame", frames)]


def model_stage(mode, record):
    if mode == "front":
        v = encoder_model.window_and_fold(record[:640], record[640:])
        peak = max(encoder_model.abs_s(value) for value in v)
        total = sum(encoder_model.abs_s(value) for value in v)
        shift = encoder_model.choose_norm_shift(v)
        scaled = list(v)
        encoder_model.apply_norm_shift(scaled, shift)
        c = encoder_model.dct_iv_640(scaled)
        return struct.pack("<640hhHHh640h", *v, peak, total & 0xFFFF, total >> 16, shift, *c)
    if mode == "dct":
        scaled = list(record[1:])
        encoder_model.apply_norm_shift(scaled, record[0])
        return struct.pack("<640h", *encoder_model.dct_iv_640(scaled))
    return encoder_model.encode_frame(encoder_model.FRAME_BITS, record[0], list(record[2:]),
                                      record[1])


def compare_stages(driver):
    """Returns the number of differing records over all stage cases."""
    failures = 0
    with tempfile.TemporaryDirectory(prefix="quellmark-model-") as tmp:
        for mode, records in stage_cases():
            in_path = os.path.join(tmp, mode + ".in")
            out_path = os.path.join(tmp, mode + ".out")
            with open(in_path, "wb") as f:
                for rec in records:
                    f.write(struct.pack("<%dh" % len(rec), *rec))
            try:
                result = subprocess.run(EMULATOR + [driver, mode, in_path, out_path],
                                        capture_output=True, text=True)
            except OSError as err:
                sys.exit(f"cannot run {driver}: {err}")
            if result.returncode != 0:
                sys.exit(f"{driver} {mode} failed: {result.stderr.strip()}")
            with open(out_path, "rb") as f:
                got = f.read()
            wants = [model_stage(mode, rec) for rec in records]
            size = len(wants[0])
            if len(got) != size * len(records):
                print(f"MISMATCH in stage {mode}: {len(got)} bytes, expected {size * len(records)}")
                failures += 1
                continue
            bad = [k for k in range(len(records)) if got[size * k:size * k + size] != wants[k]]
            for k in bad[:1]:
                g, w = got[size * k:size * k + size], wants[k]
                if mode == "frame":
                    print(f"MISMATCH in stage frame, record {k} (norm_shift {records[k][1]}): "
                          f"first differing bit {first_bit_difference(g, w)}")
                else:
                    gv = struct.unpack("<%dh" % (size // 2), g)
                    wv = struct.unpack("<%dh" % (size // 2), w)
                    i = next(i for i in range(len(gv)) if gv[i] != wv[i])
                    print(f"MISMATCH in stage {mode}, record {k}: value {i} is {gv[i]}, "
                          f"model {wv[i]}")
            print(f"stage {mode}: {len(records) - len(bad)} of {len(records)} records match")
            failures += len(bad)
    return failures


def frame_names(segments):
    names = []
    for name, samples in segments:
        for k in range(len(samples) // FRAME):
            names.append(f"{name}, frame {k}")
    return names


def run_tool(tool, samples):
    with tempfile.TemporaryDirectory(prefix="quellmark-model-") as tmp:
        in_path = os.path.join(tmp, "in.raw")
        out_path = os.path.join(tmp, "out.frames")
        with open(in_path, "wb") as f:
            f.write(struct.pack("<%dh" % len(samples), *samples))
        try:
            result = subprocess.run(EMULATOR + [tool, "-q", "-r", in_path, out_path], capture_output=True, text=True)
        except OSError as err:
            sys.exit(f"cannot run {tool}: {err}")
        if result.returncode != 0:
            sys.exit(f"{tool} failed with status {result.returncode}: {result.stderr.strip()}")
        with open(out_path, "rb") as f:
            return f.read()


def first_bit_difference(a, b):
    for k, (x, y) in enumerate(zip(a, b)):
        if x != y:
            diff = x ^ y
            bit = 7 - (diff.bit_length() - 1)
            return 8 * k + bit
    return None


def describe_bit(trace, bit):
    """Names the frame field that holds the given bit, from the model's trace."""
    lengths = trace["power_code_len"]
    pos = 0
    for r in range(28):
        if bit < pos + lengths[r]:
            return f"power code of region {r}"
        pos += lengths[r]
    if bit < pos + 5:
        return "rate_control_index field"
    pos += 5
    for r, count in enumerate(trace["region_bit_count"]):
        if bit < pos + count:
            return f"code of region {r} (bit {bit - pos} of {count})"
        pos += count
    return "fill"


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        print(__doc__.strip())
        return 2
    tool = argv[1]
    show_trace = "--trace" in argv[2:]
    driver = None
    if "--stage-driver" in argv[2:]:
        driver = argv[argv.index("--stage-driver") + 1]
    if "--emulator" in argv[2:]:
        EMULATOR.append(argv[argv.index("--emulator") + 1])

    if not encoder_model.self_test():
        print("the model fails its own self-test; not comparing")
        return 1

    segments = build_signal()
    samples = [s for _, s_list in segments for s in s_list]
    names = frame_names(segments)
    frame_count = len(samples) // FRAME

    tool_bytes = run_tool(tool, samples)
    traces = []
    model_frames = encoder_model.encode_buffer(samples, traces)

    stage_failures = compare_stages(driver) if driver else 0

    if len(tool_bytes) != 120 * frame_count:
        print(f"MISMATCH: the tool wrote {len(tool_bytes)} bytes, "
              f"expected {frame_count} frames of 120 bytes")
        return 1
    for f in range(frame_count):
        got = tool_bytes[120 * f:120 * f + 120]
        want = model_frames[f]
        if got == want:
            continue
        bit = first_bit_difference(got, want)
        trace = traces[f]
        print(f"MISMATCH in frame {f} ({names[f]}): first differing bit {bit} "
              f"(byte {bit // 8}), in the {describe_bit(trace, bit)} of the model's frame")
        print(f"  tool : {got.hex()}")
        print(f"  model: {want.hex()}")
        print(f"  model: norm_shift {trace['norm_shift']}, bits_left {trace['bits_left']}, "
              f"rate_control_index {trace['rate_control_index']}")
        if show_trace:
            for key, value in trace.items():
                print(f"  {key}: {value}")
        differing = sum(1 for k in range(frame_count)
                        if tool_bytes[120 * k:120 * k + 120] != model_frames[k])
        print(f"{frame_count - differing} frames match, {differing} differ")
        return 1
    print(f"all {frame_count} frames match the model "
          f"({len(segments)} kinds of input, {len(samples)} samples)")
    return 1 if stage_failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
