#!/usr/bin/env bash
# Start-up of the whole process: `velto --version`, `velto --help` and
# `velto export-cli-schema` against /bin/true, paired medians. Run through bench/run.
set -euo pipefail
runs=${STARTUP_RUNS:-300}
# No update check: it runs only with a terminal on stderr and outside CI.
export CI=true
row() {
    local name=$1; shift
    read -r ours peer ratio peak < <(python3 "$BENCH_ROOT/bench/timing.py" "$runs" "$@" --vs /bin/true)
    printf '%s\t%s\t/bin/true\t%s\t%s\t%s\n' "$name" "$ours" "$peer" "$ratio" "$peak"
}
row "velto --version" "$VELTO" --version
row "velto --help" "$VELTO" --help
row "velto export-cli-schema" "$VELTO" export-cli-schema
