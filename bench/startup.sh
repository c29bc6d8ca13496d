#!/usr/bin/env bash
# Start-up cost of the command-line frame, run by hand (never by ctest):
#   bench/startup.sh [path/to/velto] [runs]
# Times `velto --version` and `velto export-cli-schema` against /bin/true and against a printf
# of the same bytes, and prints the median wall time of each and the ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
velto=${1:-$root/build/velto}
runs=${2:-200}
[ -x "$velto" ] || { echo "no binary at $velto (build first)" >&2; exit 1; }

# No update check: it only runs with a terminal on stderr and outside CI.
export CI=true

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$velto" --version >"$work/version.out"
"$velto" export-cli-schema >"$work/schema.out"

# Median wall time in microseconds of running "$@" $runs times, output discarded.
median_us() {
    local samples=() start end
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1 </dev/null
        end=$(date +%s%N)
        samples+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${samples[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

# Both outputs end in one line feed, which the printf format adds back.
version_bytes=$(cat "$work/version.out")
schema_bytes=$(cat "$work/schema.out")
printf_bin=/usr/bin/printf

true_us=$(median_us /bin/true)
version_us=$(median_us "$velto" --version)
version_printf_us=$(median_us "$printf_bin" '%s\n' "$version_bytes")
schema_us=$(median_us "$velto" export-cli-schema)
schema_printf_us=$(median_us "$printf_bin" '%s\n' "$schema_bytes")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 1; printf "%.2f", a / b }'; }

printf '%-34s %10s %12s %14s\n' "command ($runs runs)" "median us" "vs true" "vs printf"
printf '%-34s %10s %12s %14s\n' "/bin/true" "$true_us" "1.00" "-"
printf '%-34s %10s %12s %14s\n' "velto --version" "$version_us" "$(ratio "$version_us" "$true_us")" \
    "$(ratio "$version_us" "$version_printf_us")"
printf '%-34s %10s %12s %14s\n' "printf (version bytes)" "$version_printf_us" \
    "$(ratio "$version_printf_us" "$true_us")" "1.00"
printf '%-34s %10s %12s %14s\n' "velto export-cli-schema" "$schema_us" \
    "$(ratio "$schema_us" "$true_us")" "$(ratio "$schema_us" "$schema_printf_us")"
printf '%-34s %10s %12s %14s\n' "printf (schema bytes)" "$schema_printf_us" \
    "$(ratio "$schema_printf_us" "$true_us")" "1.00"
