#!/usr/bin/env bash
# usage: check_install.sh CMAKE BUILD_DIR GROFF VERSION
# Installs the native build into a scratch prefix: the three tools and their manual pages
# must land there, the installed tools must run, and groff must render each page without
# a warning.
set -euo pipefail
cmake=$1 build=$2 groff=$3 version=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
tools=(quellmark-encode quellmark-frames quellmark-decode)
for tool in "${tools[@]}"; do
  [ -x "$prefix/bin/$tool" ] || { echo "$tool: not installed in bin/" >&2; exit 1; }
  out=$("$prefix/bin/$tool" --version)
  [ "$out" = "$tool (quellmark) $version" ] || { echo "$tool --version: $out" >&2; exit 1; }
  page=$prefix/share/man/man1/$tool.1
  [ -f "$page" ] || { echo "$tool.1: not installed in share/man/man1/" >&2; exit 1; }
  problems=$("$groff" -ww -z -man -Tutf8 "$page" 2>&1) || { echo "$tool.1: groff failed: $problems" >&2; exit 1; }
  [ -z "$problems" ] || { echo "$tool.1: $problems" >&2; exit 1; }
  grep -q "^\.TH ${tool^^} 1 .*\"quellmark $version\"" "$page" || { echo "$tool.1: .TH does not name version $version" >&2; exit 1; }
done
# Nothing else: the benchmark program and its page belong to the 32-bit package.
expected=()
for tool in "${tools[@]}"; do expected+=(-e "./bin/$tool" -e "./share/man/man1/$tool.1"); done
extra=$(cd "$prefix" && find . -type f | sort | grep -v -x "${expected[@]}" || true)
[ -z "$extra" ] || { echo "installed beyond the tools: $extra" >&2; exit 1; }
echo "install: the three tools and their manual pages"
