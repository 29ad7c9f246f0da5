#!/usr/bin/env bash
# What keeping the record of a run costs: one run with its record and one with --no-record on
# identical copies of the same demo, in turn, several times, for SQLite and Paradox tables and three
# shapes of data (the default demo, whose run moves a quarter of the archive and drops or renumbers
# about half the schedule; a change-heavy one, 15 % duplicates, 40 % misnumbered, rows in random
# order; and the default demo after one run, as a daily run finds it: nothing to change); prints the
# median wall time of each and their ratio, the run's peak memory, the size of the record and its
# part of the tables' size, and the time and peak memory of undoing the recorded run.
#
#   bench/record.sh [ROWS] [TIMES]     archive and schedule rows (default 1000000), runs of each (5)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
WORK="${BENCH_DIR:-$BUILD_DIR/bench}/record"
CLI="$BUILD_DIR/src/advrestore-cli"
ROWS="${1:-1000000}"
TIMES="${2:-5}"
command -v /usr/bin/time >/dev/null || { echo "bench needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target advrestore-cli >/dev/null

rm -rf "$WORK"; mkdir -p "$WORK"
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%-10s %-14s %-22s %12s %12s %8s %12s %12s %12s %12s %8s\n' "tables" "changes" "archive + schedule" \
    "with record" "without" "ratio" "run peak" "record size" "of tables" "undo" "undo peak"
for shape in many heavy none; do
    for format in sqlite paradox; do
        rm -rf "$WORK/$format-demo"
        shaped=(); [ "$shape" = heavy ] && shaped=(--duplicates 15 --misnumbered 40 --scattered)
        "$CLI" demo "$WORK/$format-demo" --archive "$ROWS" --schedule "$ROWS" --format "$format" "${shaped[@]}" >/dev/null
        [ "$shape" = none ] && "$CLI" run --no-record "$WORK/$format-demo" >/dev/null
        with=(); without=(); undo=(); size=0; undo_kb=0; run_kb=0
        tables_kb=$(du -ck "$WORK/$format-demo"/AdvBlock.* "$WORK/$format-demo"/AdvStore.* | tail -1 | cut -f1)
        for ((i = 0; i < TIMES; i++)); do
            for mode in record no-record; do
                rm -rf "$WORK/run"; cp -r "$WORK/$format-demo" "$WORK/run"; sync
                flags=(); [ "$mode" = no-record ] && flags=(--no-record)
                read -r seconds kb < <( { /usr/bin/time -f '%e %M' "$CLI" run "${flags[@]}" "$WORK/run" >/dev/null; } 2>&1 | tail -1)
                if [ "$mode" = record ]; then
                    with+=("$seconds"); run_kb=$kb
                    size=$(du -sk "$WORK/run/advrestore-history" | cut -f1)
                    read -r undo_s undo_kb < <( { /usr/bin/time -f '%e %M' "$CLI" undo "$WORK/run" >/dev/null; } 2>&1 | tail -1)
                    undo+=("$undo_s")
                else
                    without+=("$seconds")
                fi
            done
        done
        w=$(printf '%s\n' "${with[@]}" | median); wo=$(printf '%s\n' "${without[@]}" | median)
        u=$(printf '%s\n' "${undo[@]}" | median)
        printf '%-10s %-14s %-22s %10.2f s %10.2f s %8.3f %9.1f MB %9.1f MB %12.3f %10.2f s %9.1f MB\n' "$format" \
            "$shape" "$ROWS + $ROWS" "$w" "$wo" "$(echo "$w / $wo" | bc -l)" "$(echo "$run_kb / 1024" | bc -l)" \
            "$(echo "$size / 1024" | bc -l)" "$(echo "$size / $tables_kb" | bc -l)" "$u" "$(echo "$undo_kb / 1024" | bc -l)"
    done
done
rm -rf "$WORK/run"
