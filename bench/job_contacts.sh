#!/usr/bin/env bash
# The whole `campaigns add-contacts` command on a generated 2,000,000-row CSV, uploaded to the
# loopback stand-in server, against Python's csv.reader reading the same file.
#   bench/job_contacts.sh   (env CONTACTS_ROWS, default 2000000; CONTACTS_RUNS, default 3)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
rows=${CONTACTS_ROWS:-2000000}
runs=${CONTACTS_RUNS:-3}
csv=$BENCH_WORK/contacts.csv
python3 "$BENCH_ROOT/bench/gen_contacts.py" "$csv" "$rows"
size=$(stat -c %s "$csv")
bench_serve
use_bench_session "http://127.0.0.1:$BENCH_PORT"
cat "$csv" >/dev/null  # both sides read from the page cache

# The job's name carries the throughput and the peak against the file's size.
timed_row contacts "python3 csv.reader" "$runs" --goal ">= 100 MB/s, peak <= 2x the file" -- \
    "$VELTO" campaigns add-contacts bench-campaign "$csv" --accept-tos \
    --vs python3 -c 'import csv,sys; sum(1 for _ in csv.reader(open(sys.argv[1], newline="")))' "$csv" |
    awk -F'\t' -v OFS='\t' -v r="$rows" -v s="$size" '{
        $1 = sprintf("contacts upload, %d rows (%.0f MB): %.0f MB/s, peak %.2fx the file",
                     r, s / 1e6, s / 1e6 / $2, $6 * 1048576 / s)
        print }'
