#!/usr/bin/env bash
# Bundle benchmark (by hand, not part of the test suite): on a generated project folder of
# 20,000 files / 200 MB, the bundle hash against cat | sha256sum, and the in-memory bundle
# against zip -q -r -6. Prints the ratios and the bundle's peak memory.
# Usage: bench/bundle.sh [BUILD_DIR]   (default: build, configured RelWithDebInfo or Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bundle_bench -- --quiet >&2
cp "$build/bundle_bench" "$work/bundle_bench"

project=$work/project
mkdir -p "$project"
python3 "$root/bench/gen_project.py" "$project" 20000 $((200 * 1024 * 1024))
total=$(du -sb "$project" | cut -f1)
largest=$(find "$project" -type f -printf '%s\n' | sort -n | tail -1)
# Warm the page cache so every run reads from memory.
find "$project" -type f -print0 | xargs -0 cat > /dev/null

now() { date +%s.%N; }
best_of() {  # best of three wall times of a command
    local best=
    for _ in 1 2 3; do
        local s e t
        s=$(now); "$@" > /dev/null; e=$(now)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
    done
    echo "$best"
}

sha_cmd() { (cd "$project" && find . -type f -print0 | sort -z | xargs -0 cat | sha256sum); }
zip_cmd() { rm -f "$work/out.zip"; (cd "$project" && zip -q -r -6 "$work/out.zip" .); }
hash_cmd() { "$work/bundle_bench" hash "$project"; }
bundle_cmd() { "$work/bundle_bench" zip "$project"; }

t_sha=$(best_of sha_cmd)
t_hash=$(best_of hash_cmd)
t_zip=$(best_of zip_cmd)
t_bundle=$(best_of bundle_cmd)
stats=$("$work/bundle_bench" zip "$project")
archive=$(echo "$stats" | awk '/^bytes/ {print $2}')
rss_kb=$(echo "$stats" | awk '/^peak_rss_kb/ {print $2}')
budget=$((archive + largest + 64 * 1024 * 1024))

printf 'project          %d files, %.1f MB (largest file %.1f MB)\n' \
    "$(find "$project" -type f | wc -l)" "$(echo "$total / 1048576" | bc -l)" \
    "$(echo "$largest / 1048576" | bc -l)"
printf 'cat | sha256sum  %.3f s\n' "$t_sha"
printf 'bundle hash      %.3f s   throughput %.0f%% of sha256sum (target >= 90%%)\n' \
    "$t_hash" "$(echo "100 * $t_sha / $t_hash" | bc -l)"
printf 'zip -q -r -6     %.3f s\n' "$t_zip"
printf 'bundle           %.3f s   speed %.2fx zip (target >= 1.0x)\n' \
    "$t_bundle" "$(echo "$t_zip / $t_bundle" | bc -l)"
printf 'archive          %.1f MB (zip wrote %.1f MB)\n' "$(echo "$archive / 1048576" | bc -l)" \
    "$(echo "$(stat -c %s "$work/out.zip") / 1048576" | bc -l)"
printf 'peak memory      %.1f MB of a budget of %.1f MB (archive + largest file + 64 MB)\n' \
    "$(echo "$rss_kb / 1024" | bc -l)" "$(echo "$budget / 1048576" | bc -l)"
