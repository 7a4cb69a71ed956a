#!/usr/bin/env bash
# Writes the fuzzers' starting corpora and checks that the encoder codes every encoder
# seed as the reference model does.
# usage: seeds_vs_model.sh SEEDS_PROGRAM CLIP ENCODE_TOOL MODEL_DIR
set -euo pipefail
seeds_program=$1 clip=$2 encode_tool=$3 model_dir=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$seeds_program" "$work" "$clip"
python3 "$(dirname "$0")/corpus_vs_model.py" "$model_dir" "$encode_tool" "$work/encoder"
