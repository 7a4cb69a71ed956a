#!/usr/bin/env bash
# usage: memcheck_tools.sh VALGRIND QUELLMARK_ENCODE QUELLMARK_FRAMES CLIP
# Encodes 25 frames of the clip (through a pipe and through files) and reads them back,
# each under memcheck, error paths included; a memcheck report exits 99, which fails the
# test (the tools' own failure status is 1).
set -euo pipefail
valgrind=$1 encode=$2 frames=$3 clip=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((25 * 1280)) "$clip" > "$work/in.raw"
memcheck=("$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)

"${memcheck[@]}" "$encode" "$work/in.raw" "$work/out.frames"
"${memcheck[@]}" "$encode" - - < "$work/in.raw" > "$work/piped.frames"
cmp "$work/out.frames" "$work/piped.frames"
"${memcheck[@]}" "$frames" "$work/out.frames" > "$work/summary.txt"
[ "$(wc -l < "$work/summary.txt")" -eq 25 ] || { echo "quellmark-frames: expected one line per frame" >&2; exit 1; }
# The error paths too: a length that is not whole frames, an output in a missing folder.
head -c 1000 "$clip" > "$work/odd.raw"
status=0
"${memcheck[@]}" "$encode" "$work/odd.raw" "$work/odd.frames" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "odd-length input: status $status, expected 1" >&2; exit 1; }
status=0
"${memcheck[@]}" "$encode" "$work/in.raw" "$work/missing/out.frames" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "missing output folder: status $status, expected 1" >&2; exit 1; }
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
echo "memcheck: clean"
