#!/bin/sh
# Runs one libFuzzer target for a bounded time: run-fuzzer.sh <fuzzer> <corpus dir>
# <artifact dir> [<seed dir>] [<dictionary>]. New inputs go to the corpus dir, which
# persists between runs; the seed dir and dictionary are used when they exist. Any crash,
# sanitizer report, leak, hang (30 s on one input) or memory blow-up fails the run.
# ZIDIDIRERA_FUZZ_SECONDS sets the time (default 60).
set -eu
fuzzer=$1 corpus=$2 artifacts=$3 seeds=${4:-} dict=${5:-}
mkdir -p "$corpus" "$artifacts"
set -- -max_total_time="${ZIDIDIRERA_FUZZ_SECONDS:-60}" -timeout=30 -rss_limit_mb=2048 \
  -print_final_stats=1 -artifact_prefix="$artifacts/"
if [ -n "$dict" ] && [ -f "$dict" ]; then set -- "$@" -dict="$dict"; fi
set -- "$@" "$corpus"
if [ -n "$seeds" ] && [ -d "$seeds" ]; then set -- "$@" "$seeds"; fi
exec "$fuzzer" "$@"
