#!/usr/bin/env bash
# Every flavor's frames for the built-in signal must equal the native encoder's, byte for byte.
# usage: check_flavor_frames.sh FLAVOR_FRAMES_PROGRAM NATIVE_ENCODE_TOOL CLIP_RAW COPIES [EMULATOR...]
set -euo pipefail
program=$1 native_encode=$2 clip=$3 copies=$4
shift 4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$native_encode" ]; then
  echo "native encoder tool not found at $native_encode: build the native preset first" >&2
  exit 1
fi
for _ in $(seq "$copies"); do cat "$clip"; done > "$work/signal.raw"
"$native_encode" "$work/signal.raw" "$work/native.frames"

mkdir "$work/flavors"
"$@" "$program" "$work/flavors"

status=0
count=0
for frames in "$work"/flavors/*.frames; do
  name=$(basename "$frames" .frames)
  count=$((count + 1))
  if cmp -s "$frames" "$work/native.frames"; then
    echo "$name: identical ($(stat -c %s "$frames") bytes)"
  else
    echo "$name: DIFFERS from the native encoder: $(cmp "$frames" "$work/native.frames" 2>&1 | head -n 1)"
    status=1
  fi
done
if [ "$count" -ne 16 ]; then
  echo "expected 16 flavors, found $count" >&2
  status=1
fi
exit $status
