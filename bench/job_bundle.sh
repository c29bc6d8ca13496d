#!/usr/bin/env bash
# Bundle packaging and hashing against reference tools pinned to the same cores. The trees
# come from bench/gen_project.py and are read from the page cache.
#   bench/job_bundle.sh [--with-1g]
#   env CPUS (taskset list, default 0-3), BUNDLE_RUNS (default 3), BUNDLE_1G=1 as --with-1g
set -euo pipefail
. "$(dirname "$0")/lib.sh"
with_1g=${BUNDLE_1G:-0}
if [ "${1:-}" = --with-1g ]; then with_1g=1; fi
cpus=${CPUS:-0-3}
runs=${BUNDLE_RUNS:-3}
need_tools zip pigz openssl
driver=$(bench_driver bundle)
work=$BENCH_WORK
export TMPDIR=$work  # the bundle's temporary file lands beside zip's output

gen() {  # gen NAME KIND BYTES
    mkdir -p "$work/$1"
    python3 "$BENCH_ROOT/bench/gen_project.py" "$work/$1" "$2" "$3"
    find "$work/$1" -type f -print0 | xargs -0 cat >/dev/null
}
echo "generating trees in $work" >&2
gen small200 small $((200 * 1024 * 1024))
gen large200 large $((200 * 1024 * 1024))
gen small20 small $((20 * 1024 * 1024))
# The hash reference reads the same bytes as one file.
(cd "$work/small200" && find . -type f -print0 | sort -z | xargs -0 cat >"$work/small200.cat")

pin=(taskset -c "$cpus")
vs_zip() {  # vs_zip JOB TREE GOAL [RUNS]
    timed_row "$1" "zip -q -r -6" "${4:-$runs}" --goal "$3" --before "rm -f '$work/out.zip'" -- \
        "${pin[@]}" "$driver" zip "$work/$2" \
        --vs "${pin[@]}" sh -c 'cd "$1" && exec zip -q -r -6 "$2" .' sh "$work/$2" "$work/out.zip"
}
vs_pigz() {  # vs_pigz JOB TREE GOAL
    timed_row "$1" "tar cf - | pigz -6 -p4" "$runs" --goal "$3" -- \
        "${pin[@]}" "$driver" zip "$work/$2" \
        --vs "${pin[@]}" sh -c 'cd "$1" && tar cf - . | pigz -6 -p4 >"$2"' sh "$work/$2" "$work/out.tgz"
}

vs_zip "package 200 MB, 20k files of ~10 KB" small200 "<= 0.33"
vs_pigz "package 200 MB, 20k files of ~10 KB" small200 "<= 1.25"
vs_zip "package 200 MB, 8 large files" large200 "<= 0.33"
vs_pigz "package 200 MB, 8 large files" large200 "<= 1.25"
vs_zip "package 20 MB, 2k files" small20 "<= 1"
timed_row "hash of the 20k files" "openssl dgst -sha256 (one file)" "$runs" --goal "<= 1.11" -- \
    "${pin[@]}" "$driver" hash "$work/small200" \
    --vs "${pin[@]}" openssl dgst -sha256 "$work/small200.cat"
if [ "$with_1g" = 1 ]; then
    rm -rf "$work/small200" "$work/small200.cat" "$work/large200" "$work/small20"
    gen mixed1g small $((512 * 1024 * 1024))
    python3 "$BENCH_ROOT/bench/gen_project.py" "$work/mixed1g/big" large $((512 * 1024 * 1024))
    vs_zip "package 1 GB (512 MB small files, 512 MB large)" mixed1g "peak <= 160 MB" 1
fi
