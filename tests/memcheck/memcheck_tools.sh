#!/usr/bin/env bash
# usage: memcheck_tools.sh VALGRIND QUELLMARK_ENCODE QUELLMARK_FRAMES CLIP
# Encodes 25 frames of the clip (through a pipe and through files) and reads them back,
# each under memcheck; any error report fails the test.
set -euo pipefail
valgrind=$1 encode=$2 frames=$3 clip=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c $((25 * 1280)) "$clip" > "$work/in.raw"
memcheck=("$valgrind" --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect)

"${memcheck[@]}" "$encode" "$work/in.raw" "$work/out.frames"
"${memcheck[@]}" "$encode" - - < "$work/in.raw" > "$work/piped.frames"
cmp "$work/out.frames" "$work/piped.frames"
"${memcheck[@]}" "$frames" "$work/out.frames" > /dev/null
# The error paths too: a length that is not whole frames, an output in a missing folder.
head -c 1000 "$clip" > "$work/odd.raw"
status=0
"${memcheck[@]}" "$encode" "$work/odd.raw" "$work/odd.frames" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "odd-length input: status $status, expected 1" >&2; exit 1; }
status=0
"${memcheck[@]}" "$encode" "$work/in.raw" "$work/missing/out.frames" 2>/dev/null || status=$?
[ "$status" -eq 1 ] || { echo "missing output folder: status $status, expected 1" >&2; exit 1; }
echo "memcheck: clean"
