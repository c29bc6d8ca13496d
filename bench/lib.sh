# Sourced by bench/run and every bench/job_*.sh, so a job runs the same alone
# (bench/job_startup.sh) as from bench/run. Sets, where the caller has not:
#   BENCH_ROOT  the repository
#   VELTO       the release program (built into build-release/ when not given)
#   BENCH_WORK  a temporary folder, removed on exit
# and offers bench_on_exit, bench_driver, bench_serve, use_bench_session and timed_row.
BENCH_ROOT=${BENCH_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export BENCH_ROOT

bench_exit_cmds=()
bench_on_exit() {  # bench_on_exit CMD: run CMD (through eval) when the script exits
    bench_exit_cmds+=("$1")
    trap 'for c in "${bench_exit_cmds[@]}"; do eval "$c" || true; done' EXIT
}

if [ -z "${VELTO:-}" ]; then
    "$BENCH_ROOT/scripts/build" release
    VELTO=$BENCH_ROOT/build-release/velto
fi
export VELTO
if [ -z "${BENCH_WORK:-}" ]; then
    BENCH_WORK=$(mktemp -d)
    bench_on_exit 'rm -rf "$BENCH_WORK"'
fi
export BENCH_WORK

# No update check: it runs only with a terminal on stderr and outside CI.
export CI=true

# bench_driver NAME: path of the benchmark driver NAME_bench, built beside $VELTO's build.
bench_driver() {
    local build
    build=$(dirname "$VELTO")
    cmake --build "$build" --target "$1_bench" -- --quiet >&2
    echo "$build/$1_bench"
}

# bench_serve [FILE]: starts the loopback stand-in server (stopped on exit); sets BENCH_PORT.
bench_serve() {
    mkfifo "$BENCH_WORK/port"
    python3 "$BENCH_ROOT/bench/stand_in.py" "$@" >"$BENCH_WORK/port" &
    local pid=$!
    bench_on_exit "kill $pid 2>/dev/null"
    read -r BENCH_PORT <"$BENCH_WORK/port"
}

# use_bench_session BASE_URL: a signed-in session (a token that is not expired) whose base URL
# is BASE_URL, in a config folder under $BENCH_WORK, exported as XDG_CONFIG_HOME.
use_bench_session() {
    export XDG_CONFIG_HOME="$BENCH_WORK/xdg" HOME=$BENCH_WORK
    mkdir -p "$XDG_CONFIG_HOME/velto"
    local expires=$(($(date +%s) + 86400))
    printf '{"base_url":"%s","access_token":"bench","refresh_token":"bench","expires_at":%s,"refresh_expires_at":%s,"org_id":"bench"}\n' \
        "$1" "$expires" "$expires" >"$XDG_CONFIG_HOME/velto/config.json"
    chmod 600 "$XDG_CONFIG_HOME/velto/config.json"
}

# timed_row JOB PEER_NAME RUNS [OPTIONS] -- CMD... --vs PEER...: one row (see timing.py).
timed_row() {
    python3 "$BENCH_ROOT/bench/timing.py" "$@"
}

# need_tools TOOL...: stops the job when a reference tool is missing.
need_tools() {
    local t
    for t in "$@"; do
        command -v "$t" >/dev/null || { echo "$t is needed: run scripts/setup-deps" >&2; exit 1; }
    done
}
