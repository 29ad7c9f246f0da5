#!/usr/bin/env bash
# Paradox tables against SQLite ones: the same demo written in both formats, one run on each,
# wall time and peak memory side by side; the dump of each schedule beside the run, with a dump
# of the Paradox one through Debian's pxlib as the peer (needs pxlib-dev); then the time to read a
# 1,000,000-row Paradox table.
#
#   bench/paradox.sh [ROWS]     archive rows and schedule rows (default 1000000)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
WORK="${BENCH_DIR:-$BUILD_DIR/bench}/paradox"
CLI="$BUILD_DIR/src/advrestore-cli"
ROWS="${1:-1000000}"
command -v /usr/bin/time >/dev/null || { echo "bench needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
cmake --build "$BUILD_DIR" --target advrestore-cli paradox-read-bench >/dev/null

rm -rf "$WORK"; mkdir -p "$WORK"
echo "== writing $ROWS + $ROWS rows as SQLite and as Paradox tables" >&2
"$CLI" demo "$WORK/sqlite" --archive "$ROWS" --schedule "$ROWS" >/dev/null
"$CLI" demo "$WORK/paradox" --archive "$ROWS" --schedule "$ROWS" --format paradox >/dev/null
sync

run() { # format -> "seconds peak_kb"
    local log; log=$(mktemp)
    /usr/bin/time -f '%e %M' -o "$log" "$CLI" run "$WORK/$1" >/dev/null
    cat "$log"; rm -f "$log"
}
read -r sqlite_s sqlite_kb < <(run sqlite)
read -r paradox_s paradox_kb < <(run paradox)

printf '\n%-26s %12s %12s %8s %12s %12s\n' "archive + schedule rows" "SQLite" "Paradox" "ratio" "peak (SQL.)" "peak (Px)"
printf '%-26s %10.2f s %10.2f s %8.2f %9.1f MB %9.1f MB\n' "$ROWS + $ROWS" "$sqlite_s" "$paradox_s" \
    "$(echo "$paradox_s / $sqlite_s" | bc -l)" "$(echo "$sqlite_kb / 1024" | bc -l)" "$(echo "$paradox_kb / 1024" | bc -l)"

# The dumps read the schedules as the run left them.
dump() { # table -> "seconds peak_kb"
    local log; log=$(mktemp)
    /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null
    cat "$log"; rm -f "$log"
}
read -r dsq_s dsq_kb < <(dump "$CLI" dump "$WORK/sqlite/AdvBlock.db")
read -r dpx_s dpx_kb < <(dump "$CLI" dump "$WORK/paradox/AdvBlock.db")
printf '%-26s %10.2f s %10.2f s %8.2f %9.1f MB %9.1f MB\n' "dump of $ROWS schedule rows" "$dsq_s" "$dpx_s" \
    "$(echo "$dpx_s / $dsq_s" | bc -l)" "$(echo "$dsq_kb / 1024" | bc -l)" "$(echo "$dpx_kb / 1024" | bc -l)"
if [ -f /usr/include/paradox.h ] && cc -O2 "$ROOT/bench/pxlib-dump.c" -lpx -o "$WORK/pxlib-dump" 2>/dev/null; then
    read -r peer_s peer_kb < <(dump "$WORK/pxlib-dump" "$WORK/paradox/AdvBlock.db")
    printf '%-26s %12s %10.2f s %8s %12s %9.1f MB\n' "  peer: pxlib's reader" "" "$peer_s" "" "" \
        "$(echo "$peer_kb / 1024" | bc -l)"
else
    echo "  (the peer, a dump through pxlib, needs: apt-get install pxlib-dev)"
fi
echo
echo "Reading the Paradox archive after the run:"
"$BUILD_DIR/src/paradox-read-bench" "$WORK/paradox/AdvStore.db"
"$CLI" demo "$WORK/read" --archive 0 --schedule "$ROWS" --format paradox >/dev/null
echo "Reading a Paradox table of $ROWS rows:"
"$BUILD_DIR/src/paradox-read-bench" "$WORK/read/AdvBlock.db"
