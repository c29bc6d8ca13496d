#!/usr/bin/env bash
# The whole `campaigns add-contacts` command on a generated 2,000,000-row CSV, uploaded to a
# loopback stand-in, against Python's csv.reader reading the same file. Run through bench/run.
set -euo pipefail
rows=${CONTACTS_ROWS:-2000000}
runs=${CONTACTS_RUNS:-3}
csv=$BENCH_WORK/contacts.csv
python3 "$BENCH_ROOT/bench/gen_contacts.py" "$csv" "$rows"
size=$(stat -c %s "$csv")

python3 "$BENCH_ROOT/bench/contacts_server.py" >"$BENCH_WORK/port" &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
while [ ! -s "$BENCH_WORK/port" ]; do sleep 0.1; done
port=$(head -1 "$BENCH_WORK/port")

export XDG_CONFIG_HOME=$BENCH_WORK/config HOME=$BENCH_WORK CI=true
mkdir -p "$XDG_CONFIG_HOME/velto"
now=$(date +%s)
cat >"$XDG_CONFIG_HOME/velto/config.json" <<JSON
{"access_token": "bench-token", "refresh_token": "bench-refresh", "org_id": "org-bench",
 "base_url": "http://127.0.0.1:$port", "expires_at": $((now + 86400)),
 "refresh_expires_at": $((now + 86400))}
JSON
chmod 600 "$XDG_CONFIG_HOME/velto/config.json"
cat "$csv" >/dev/null  # both sides read from the page cache

read -r ours peer ratio peak < <(python3 "$BENCH_ROOT/bench/timing.py" "$runs" \
    "$VELTO" campaigns add-contacts bench-campaign "$csv" --accept-tos \
    --vs python3 -c 'import csv,sys; sum(1 for _ in csv.reader(open(sys.argv[1], newline="")))' "$csv")
name=$(awk -v r="$rows" -v s="$size" -v t="$ours" -v p="$peak" 'BEGIN {
    printf "contacts upload, %d rows (%.0f MB): %.0f MB/s, peak %.2fx the file", r, s / 1e6, s / 1e6 / t, p * 1048576 / s }')
printf '%s\t%s\tpython3 csv.reader\t%s\t%s\t%s\n' "$name" "$ours" "$peer" "$ratio" "$peak"
