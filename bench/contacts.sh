#!/usr/bin/env bash
# Contacts upload benchmark (by hand, not part of the test suite): reads a generated
# 200,000-row CSV and builds the upload body, then compares with Python's csv reader.
# Usage: bench/contacts.sh [BUILD_DIR]   (default: build, configured RelWithDebInfo or Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target contacts_bench -- --quiet >&2
cp "$build/contacts_bench" "$work/contacts_bench"

csv=$work/contacts.csv
python3 "$root/bench/gen_contacts.py" "$csv" 200000
"$work/contacts_bench" "$csv" | tee "$work/out.txt"

ours=$(awk '/^total/ {print $2}' "$work/out.txt")
start=$(date +%s.%N)
python3 -c 'import csv,sys; sum(1 for _ in csv.reader(open(sys.argv[1])))' "$csv"
end=$(date +%s.%N)
py=$(echo "$end - $start" | bc -l)
printf 'python csv  %.3f s\n' "$py"
printf 'ratio       %.1fx faster than python csv\n' "$(echo "$py / $ours" | bc -l)"
