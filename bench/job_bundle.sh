#!/usr/bin/env bash
# Bundle benchmarks (by hand, never part of the test suite). Builds project trees in a
# temporary folder and measures packaging and hashing against reference tools on the same
# cores, then prints one tab-separated row per job on standard output:
#   job  velto_seconds  peer_name  peer_seconds  ratio  velto_peak_MiB
# Seconds are medians of RUNS paired runs; ratio is the median of peer/velto over the pairs
# (above 1: velto is faster). Goals: packaging 200 MB >= 3 vs zip and >= 0.8 vs pigz (within
# 1.25x); 20 MB >= 1 vs zip; hash >= 0.9 vs openssl; peak memory of the 1 GB tree <= 160 MiB.
# Usage: bench/job_bundle.sh [--with-1g] [BUILD_DIR]
#   env CPUS (taskset list, default 0-3), RUNS (default 3), KEEP=1 keeps the trees.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
with_1g=0
if [ "${1:-}" = --with-1g ]; then with_1g=1; shift; fi
build=${1:-$root/build}
cpus=${CPUS:-0-3}
runs=${RUNS:-3}
work=$(mktemp -d)
[ "${KEEP:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
export TMPDIR=$work  # the bundle's temporary file lands beside zip's output

need=()
command -v zip >/dev/null || need+=(zip)
command -v pigz >/dev/null || need+=(pigz)
command -v openssl >/dev/null || need+=(openssl)
if [ ${#need[@]} -gt 0 ]; then
    echo "installing ${need[*]}" >&2
    apt-get install -y -qq --no-install-recommends "${need[@]}" >&2
fi

cmake --build "$build" --target bundle_bench -- --quiet >&2
bench_bin=$work/bundle_bench
cp "$build/bundle_bench" "$bench_bin"

gen() {  # gen NAME KIND BYTES
    mkdir -p "$work/$1"
    python3 "$root/bench/gen_project.py" "$work/$1" "$2" "$3"
    # Warm the page cache so every run reads from memory.
    find "$work/$1" -type f -print0 | xargs -0 cat >/dev/null
}
echo "generating trees in $work" >&2
gen small200 small $((200 * 1024 * 1024))
gen large200 large $((200 * 1024 * 1024))
gen small20 small $((20 * 1024 * 1024))

on_cpus() { taskset -c "$cpus" "$@"; }
now() { date +%s.%N; }
seconds_of() {  # wall time of a command, its output dropped
    local s e
    s=$(now)
    "$@" >/dev/null
    e=$(now)
    echo "$e - $s" | bc -l
}
median() { sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

velto_zip() { rm -f "$work/out.zip"; on_cpus "$bench_bin" zip "$work/$1"; }
velto_hash() { on_cpus "$bench_bin" hash "$work/$1"; }
peer_zip() { rm -f "$work/out.zip"; (cd "$work/$1" && on_cpus zip -q -r -6 "$work/out.zip" .); }
peer_pigz() { (cd "$work/$1" && tar cf - . | on_cpus pigz -6 -p4 >"$work/out.tgz"); }
peer_openssl() { on_cpus openssl dgst -sha256 "$work/$1.cat"; }
peak_mib() {  # peak memory of the bundle driver on a job
    "$bench_bin" "$1" "$work/$2" | awk '/^peak_rss_kb/ {printf "%.1f", $2 / 1024}'
}

job() {  # job NAME VELTO_FN PEER_NAME PEER_FN TREE MODE
    local name=$1 vf=$2 peer=$3 pf=$4 tree=$5 mode=$6 v p vs=() ps=() rs=()
    for _ in $(seq "$runs"); do
        v=$(seconds_of "$vf" "$tree")
        p=$(seconds_of "$pf" "$tree")
        vs+=("$v")
        ps+=("$p")
        rs+=("$(echo "$p / $v" | bc -l)")
    done
    printf '%s\t%.3f\t%s\t%.3f\t%.2f\t%s\n' "$name" \
        "$(printf '%s\n' "${vs[@]}" | median)" "$peer" "$(printf '%s\n' "${ps[@]}" | median)" \
        "$(printf '%s\n' "${rs[@]}" | median)" "$(peak_mib "$mode" "$tree")"
}

# The hash reference reads the same bytes as one file.
(cd "$work/small200" && find . -type f -print0 | sort -z | xargs -0 cat >"$work/small200.cat")

job package_200MB_small velto_zip zip peer_zip small200 zip
job package_200MB_small velto_zip pigz peer_pigz small200 zip
job package_200MB_large velto_zip zip peer_zip large200 zip
job package_200MB_large velto_zip pigz peer_pigz large200 zip
job package_20MB_small velto_zip zip peer_zip small20 zip
job hash_20k_files velto_hash openssl peer_openssl small200 hash
if [ "$with_1g" = 1 ]; then
    rm -rf "$work/small200" "$work/small200.cat" "$work/large200"
    gen mixed1g small $((512 * 1024 * 1024))
    python3 "$root/bench/gen_project.py" "$work/mixed1g/big" large $((512 * 1024 * 1024))
    runs=1 job memory_1GB_package velto_zip zip peer_zip mixed1g zip
fi
