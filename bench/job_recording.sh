#!/usr/bin/env bash
# A 500 MB recording through `velto conversations recording` against `curl -s -o` of the same
# URL, both from a loopback stand-in server. Run by hand: bench/job_recording.sh [velto] [runs]
# Prints: job, velto seconds, peer, peer seconds, ratio, velto peak MiB (tab-separated).
# Goal: ratio at most 1.3, peak at most 64 MiB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
velto=${1:-$root/build/velto}
runs=${2:-5}
size_mb=${VELTO_BENCH_RECORDING_MB:-500}
[ -x "$velto" ] || { echo "no binary at $velto (build first)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

head -c "$((size_mb * 1000 * 1000))" /dev/urandom >"$work/recording.wav"
mkfifo "$work/port"
python3 "$root/bench/serve_file.py" "$work/recording.wav" >"$work/port" &
server_pid=$!
read -r port <"$work/port"
base="http://127.0.0.1:$port"

. "$root/bench/bench_session.sh"
use_bench_session "$base" "$work"

# A first run checks the copy (and leaves the source in the page cache); each timed run then
# writes a fresh file.
"$velto" conversations recording c1 -o "$work/velto.wav" >/dev/null
cmp -s "$work/velto.wav" "$work/recording.wav" || { echo "velto's copy differs" >&2; exit 1; }
python3 "$root/bench/pair_timer.py" recording "$runs" curl \
    --before "rm -f '$work/velto.wav' '$work/curl.wav'" -- \
    "$velto" conversations recording c1 -o "$work/velto.wav" -- \
    curl -s -o "$work/curl.wav" "$base/v1/conversations/c1/recording"
