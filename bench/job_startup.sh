#!/usr/bin/env bash
# Start-up of the whole process: `velto --version`, `velto --help` and
# `velto export-cli-schema` against /bin/true, paired medians.
#   bench/job_startup.sh   (env STARTUP_RUNS, default 300)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
runs=${STARTUP_RUNS:-300}
timed_row "velto --version" /bin/true "$runs" --goal "<= 1.25" -- "$VELTO" --version --vs /bin/true
timed_row "velto --help" /bin/true "$runs" --goal "<= 1.25" -- "$VELTO" --help --vs /bin/true
timed_row "velto export-cli-schema" /bin/true "$runs" -- "$VELTO" export-cli-schema --vs /bin/true
