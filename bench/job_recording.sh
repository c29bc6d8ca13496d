#!/usr/bin/env bash
# A 500 MB recording through `velto conversations recording` against `curl -s -o` of the same
# URL, both from the loopback stand-in server.
#   bench/job_recording.sh   (env RECORDING_RUNS, default 5; RECORDING_MB, default 500)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs=${RECORDING_RUNS:-5}
size_mb=${RECORDING_MB:-500}
need_tools curl
src=$BENCH_WORK/recording.wav
head -c "$((size_mb * 1000 * 1000))" /dev/urandom >"$src"
bench_serve "$src"
base="http://127.0.0.1:$BENCH_PORT"
use_bench_session "$base"

# A first run checks the copy (and leaves the source in the page cache); each timed run then
# writes a fresh file.
"$VELTO" conversations recording c1 -o "$BENCH_WORK/velto.wav" >/dev/null
cmp -s "$BENCH_WORK/velto.wav" "$src" || { echo "velto's copy differs" >&2; exit 1; }
timed_row "recording ${size_mb} MB" "curl -s -o" "$runs" --goal "<= 1.3, peak <= 64 MB" \
    --before "rm -f '$BENCH_WORK/velto.wav' '$BENCH_WORK/curl.wav'" -- \
    "$VELTO" conversations recording c1 -o "$BENCH_WORK/velto.wav" \
    --vs curl -s -o "$BENCH_WORK/curl.wav" "$base/v1/conversations/c1/recording"
