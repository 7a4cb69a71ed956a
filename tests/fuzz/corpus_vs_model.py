#!/usr/bin/env python3
"""Checks the encoder's frames for fuzzer-grown inputs against the reference model.

    corpus_vs_model.py MODEL_DIR ENCODE_TOOL [--findings DIR] PATH...

The fuzz target proves that every input codes cleanly, but not that it codes right.
Its corpus, though, is rich in what a plain signal never reaches: full-scale square
waves, loud noise after silence, frames cut at categorization 31. Each PATH (a raw
s16le file, or a folder of them) is coded by `ENCODE_TOOL -q -r IN OUT` over its whole
frames and compared byte for byte with the model in MODEL_DIR (encoder_model.py).
A mismatching input is named with its first differing frame and byte, copied to
the findings folder if one is given, and makes the exit status 1.
"""

import os
import shutil
import struct
import subprocess
import sys
import tempfile

FRAME_INPUT_BYTES = 1280
FRAME_BYTES = 120


def input_files(paths):
    for path in paths:
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if os.path.isfile(os.path.join(path, name)):
                    yield os.path.join(path, name)
        else:
            yield path


def main(argv):
    args = argv[1:]
    findings = None
    if "--findings" in args:
        at = args.index("--findings")
        findings = args[at + 1]
        del args[at:at + 2]
    if len(args) < 3:
        print("usage: corpus_vs_model.py MODEL_DIR ENCODE_TOOL [--findings DIR] PATH...", file=sys.stderr)
        return 2
    model_dir, tool, paths = args[0], args[1], args[2:]
    sys.path.insert(0, model_dir)
    import encoder_model  # noqa: E402

    checked = frames = 0
    mismatches = []
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "in.raw")
        coded = os.path.join(work, "out.frames")
        for path in input_files(paths):
            with open(path, "rb") as f:
                data = f.read()
            count = len(data) // FRAME_INPUT_BYTES
            if count == 0:
                continue
            data = data[:count * FRAME_INPUT_BYTES]
            with open(raw, "wb") as f:
                f.write(data)
            subprocess.run([tool, "-q", "-r", raw, coded], check=True)
            with open(coded, "rb") as f:
                got = f.read()
            samples = struct.unpack("<%dh" % (count * 640), data)
            want = b"".join(bytes(frame) for frame in encoder_model.encode_buffer(samples))
            checked += 1
            frames += count
            if got != want:
                first = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]),
                             min(len(got), len(want)))
                print(f"MISMATCH: {path}: frame {first // FRAME_BYTES}, byte {first % FRAME_BYTES} "
                      f"({len(got)} bytes coded, {len(want)} from the model)")
                mismatches.append(path)
                if findings:
                    os.makedirs(findings, exist_ok=True)
                    shutil.copy(path, findings)
    print(f"{checked} inputs ({frames} frames) checked against the model, {len(mismatches)} mismatching")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
