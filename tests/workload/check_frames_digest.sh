#!/usr/bin/env bash
# The frames of the built-in signal, from every build a program writes, against the
# committed digest of the workload: a change of one bit in any frame fails here.
# usage: check_frames_digest.sh PROGRAM DIGEST_FILE BUILD_COUNT [EMULATOR...]
#   PROGRAM OUTDIR writes OUTDIR/<build>.frames for each of BUILD_COUNT builds.
# DIGEST_FILE holds the SHA-256 of the 3531 concatenated 120-byte frames on its first line.
set -euo pipefail
program=$1 digest_file=$2 build_count=$3
shift 3
expected=$(head -n 1 "$digest_file")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$@" "$program" "$work"

status=0
count=0
for frames in "$work"/*.frames; do
  [ -f "$frames" ] || continue
  name=$(basename "$frames" .frames)
  count=$((count + 1))
  actual=$(sha256sum "$frames" | cut -d ' ' -f 1)
  size=$(stat -c %s "$frames")
  if [ "$actual" = "$expected" ]; then
    echo "$name: matches the workload digest ($size bytes)"
  else
    echo "$name: DIFFERS from the workload digest: sha256 $actual, $size bytes ($((size / 120)) frames)"
    status=1
  fi
done
if [ "$count" -ne "$build_count" ]; then
  echo "expected $build_count builds' frames, found $count" >&2
  status=1
fi
exit $status
