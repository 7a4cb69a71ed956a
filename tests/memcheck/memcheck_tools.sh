#!/usr/bin/env bash
# usage: memcheck_tools.sh VALGRIND QUELLMARK_ENCODE QUELLMARK_FRAMES QUELLMARK_DECODE CLIP
# Encodes 25 frames of the clip (through a pipe and through files, headerless and as a
# 48 kHz stereo WAV that is resampled and mixed), reads them back, raw and in G.192, and
# decodes them, each under memcheck, error paths included; a memcheck report exits 99,
# which fails the test (the tools' own failure status is 1).
set -euo pipefail
valgrind=$1 encode=$2 frames=$3 decode=$4 clip=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((25 * 1280)) "$clip" > "$work/in.raw"
memcheck=("$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)

"${memcheck[@]}" "$encode" -q -r "$work/in.raw" "$work/out.frames"
"${memcheck[@]}" "$encode" -q -r - - < "$work/in.raw" > "$work/piped.frames"
cmp "$work/out.frames" "$work/piped.frames"
"${memcheck[@]}" "$frames" "$work/out.frames" > "$work/summary.txt"
[ "$(wc -l < "$work/summary.txt")" -eq 25 ] || { echo "quellmark-frames: expected one line per frame" >&2; exit 1; }
# An audio file: the clip's bytes as 48 kHz stereo, out as G.192, read and converted back.
python3 - "$work/in.raw" "$work/in.wav" <<'PY'
import sys, wave
with open(sys.argv[1], "rb") as f:
    data = f.read()
with wave.open(sys.argv[2], "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(48000)
    w.writeframes(data)
PY
"${memcheck[@]}" "$encode" -q -f g192 "$work/in.wav" "$work/wav.g192"
"${memcheck[@]}" "$frames" -o "$work/wav.frames" "$work/wav.g192" > /dev/null
[ "$(stat -c %s "$work/wav.frames")" -eq $((9 * 120)) ] || { echo "48 kHz stereo WAV: expected 9 frames" >&2; exit 1; }
# The error paths too: half a sample, a cut WAV, an output in a missing folder.
head -c 1001 "$clip" > "$work/odd.raw"
head -c 1000 "$work/in.wav" > "$work/cut.wav"
for args in "-r $work/odd.raw $work/odd.frames" "$work/cut.wav $work/cut.frames" "-r $work/in.raw $work/missing/out.frames"; do
  status=0
  # shellcheck disable=SC2086
  "${memcheck[@]}" "$encode" $args 2>/dev/null || status=$?
  [ "$status" -eq 1 ] || { echo "quellmark-encode $args: status $status, expected 1" >&2; exit 1; }
done
# The reader's error paths: a frame with a 0 in its fill, and a file of no whole frames.
cp "$work/out.frames" "$work/corrupt.frames"
printf '\x00' | dd of="$work/corrupt.frames" bs=1 seek=119 conv=notrunc status=none
status=0
"${memcheck[@]}" "$frames" "$work/corrupt.frames" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "corrupt frame: status $status, expected 1" >&2; exit 1; }
head -c 100 "$work/out.frames" > "$work/short.frames"
status=0
"${memcheck[@]}" "$frames" "$work/short.frames" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "partial frame: status $status, expected 1" >&2; exit 1; }
# The decoder: to WAV and headerless, G.192 with a record flagged bad, noise filling, and
# a file of no whole frames.
"${memcheck[@]}" "$decode" -q "$work/out.frames" "$work/out.wav"
"${memcheck[@]}" "$decode" -q -r -d -n - - < "$work/out.frames" > "$work/out.pcm"
[ "$(stat -c %s "$work/out.pcm")" -eq $((25 * 1280)) ] || { echo "quellmark-decode -r: expected 25 frames of samples" >&2; exit 1; }
cp "$work/wav.g192" "$work/lost.g192"
printf '\x20' | dd of="$work/lost.g192" bs=1 seek=1924 conv=notrunc status=none
"${memcheck[@]}" "$decode" "$work/lost.g192" "$work/lost.wav" 2>/dev/null
status=0
"${memcheck[@]}" "$decode" "$work/short.frames" "$work/short.wav" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "quellmark-decode, partial frame: status $status, expected 1" >&2; exit 1; }
echo "memcheck: clean"
