#!/usr/bin/env bash
# Start-up of one request command: `velto conversations list` against `curl -s` of the same
# URL on a closed loopback port (both fail at once).
#   bench/job_request.sh   (env REQUEST_RUNS, default 101)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs=${REQUEST_RUNS:-101}
need_tools curl
# A port that was free a moment ago: nothing listens there.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base="http://127.0.0.1:$port"
use_bench_session "$base"
# velto ends with status 1 and curl with 7 (could not connect).
timed_row "request start-up (conversations list)" "curl -s" "$runs" --goal "<= 1.1" \
    --allow-status 1,7 -- "$VELTO" conversations list --vs curl -s "$base/v1/conversations?limit=50"
