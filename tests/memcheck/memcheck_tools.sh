#!/usr/bin/env bash
# Runs the developer tools under Valgrind's memcheck on a short input: quellmark-encode
# on a few frames of the test clip (from a file and through pipes), quellmark-frames on
# its output, and both on their error paths. Any memcheck error (an invalid read or
# write, a jump on an uninitialised value, a leak) fails the run, and so does a tool
# status other than the expected one.
# usage: memcheck_tools.sh VALGRIND ENCODE FRAMES CLIP WORK_DIR
# Exits 77 (skipped) when CLIP does not exist.
set -uo pipefail
valgrind=$1 encode=$2 frames=$3 clip=$4 work=$5

if [ ! -f "$clip" ]; then
  echo "no test clip at $clip" >&2
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"

# A distinct status for memcheck's own verdict, since the error paths end with status 1.
MEMCHECK_ERRORS=99
failures=0

# expect STATUS COMMAND...: runs COMMAND under memcheck (standard streams as redirected
# by the caller) and checks that memcheck is silent and the tool ends with STATUS.
expect() {
  local want=$1
  shift
  local got=0
  "$valgrind" --quiet --error-exitcode=$MEMCHECK_ERRORS --leak-check=full "$@" || got=$?
  if [ "$got" -eq $MEMCHECK_ERRORS ]; then
    echo "FAIL: memcheck errors in: $*" >&2
    failures=$((failures + 1))
  elif [ "$got" -ne "$want" ]; then
    echo "FAIL: status $got, expected $want: $*" >&2
    failures=$((failures + 1))
  fi
}

frame_in=1280
# Three frames from the start of the clip (its quiet noise and first sample of 0) and three
# from further in (steady material), coded in one pass.
head -c $((3 * frame_in)) "$clip" >"$work/in.raw"
dd if="$clip" bs=$frame_in skip=40 count=3 status=none >>"$work/in.raw"
if [ "$(wc -c <"$work/in.raw")" -ne $((6 * frame_in)) ]; then
  echo "the clip at $clip is shorter than 43 frames" >&2
  exit 1
fi

expect 0 "$encode" "$work/in.raw" "$work/out.frames"
expect 0 "$encode" - - <"$work/in.raw" >"$work/piped.frames"
cmp -s "$work/out.frames" "$work/piped.frames" || { echo "FAIL: piped frames differ" >&2; failures=$((failures + 1)); }
expect 0 "$frames" "$work/out.frames" >"$work/report.txt"
lines=$(wc -l <"$work/report.txt")
[ "$lines" -eq 6 ] || { echo "FAIL: quellmark-frames printed $lines lines for 6 frames" >&2; failures=$((failures + 1)); }

# Error paths: they end with status 1 and must still free what they took.
head -c 1281 "$clip" >"$work/odd.raw"
head -c 1282 "$clip" >"$work/partial.raw"
expect 1 "$encode" "$work/odd.raw" "$work/never.frames" 2>/dev/null
expect 1 "$encode" "$work/partial.raw" "$work/never.frames" 2>/dev/null
expect 1 "$encode" "$work/missing.raw" "$work/never.frames" 2>/dev/null
expect 1 "$encode" "$work/in.raw" "$work/no-such-dir/out.frames" 2>/dev/null
expect 1 "$frames" "$work/odd.raw" 2>/dev/null
# A region-0 power code of 0 stands for no index: the first frame does not parse.
{ printf '\000'; tail -c +2 "$work/out.frames"; } >"$work/bad.frames"
expect 1 "$frames" "$work/bad.frames" >/dev/null 2>&1

if [ "$failures" -ne 0 ]; then
  echo "memcheck_tools: $failures failures" >&2
  exit 1
fi
echo "memcheck_tools: quellmark-encode and quellmark-frames ran clean under memcheck"
