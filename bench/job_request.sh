#!/usr/bin/env bash
# Start-up of one request command: `velto conversations list` against `curl -s` of the same
# URL on a closed loopback port (both fail at once). Run by hand: bench/job_request.sh [velto]
# [runs]. Prints: job, velto seconds, peer, peer seconds, ratio, velto peak MiB
# (tab-separated). Goal: ratio at most 1.1.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
velto=${1:-$root/build/velto}
runs=${2:-101}
[ -x "$velto" ] || { echo "no binary at $velto (build first)" >&2; exit 1; }
command -v curl >/dev/null || { echo "curl is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A port that was free a moment ago: nothing listens there.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"

. "$root/bench/bench_session.sh"
use_bench_session "$base" "$work"

# velto ends with status 1 and curl with 7 (could not connect).
python3 "$root/bench/pair_timer.py" request "$runs" curl --allow-status 1,7 -- \
    "$velto" conversations list -- \
    curl -s "$base/v1/conversations?limit=50"
