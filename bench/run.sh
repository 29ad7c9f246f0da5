#!/usr/bin/env bash
# Times one advrestore run against the same job written by hand in SQL (bench/peer.sql, run by
# the sqlite3 shell) on identical copies of a demo database, after checking that both copies end
# identical, and the run on the same demo written as Paradox tables. Prints wall time, ratios and
# peak memory side by side, for two shapes of data: the default demo (few changes for a run to
# make) and a change-heavy one (many duplicates and wrong numbers, rows in no order of date, as in
# a schedule that grew by appends).
#
#   bench/run.sh [ROWS ...]     each ROWS is the number of archive rows and of schedule rows
#                               (default: 100000 1000000)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
WORK="${BENCH_DIR:-$BUILD_DIR/bench}"
CLI="$BUILD_DIR/src/advrestore-cli"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(100000 1000000)

for tool in sqlite3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "bench needs $tool (apt-get install sqlite3 time)" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "build first: ./scripts/test.sh or cmake --build build" >&2; exit 1; }

# Yesterday as a day count, in local time as the program takes it.
CUTOFF=$(sqlite3 :memory: "SELECT CAST(julianday(date('now', 'localtime')) - julianday('1899-12-30') AS INTEGER) - 1")

measure() { # dir, command... -> "seconds peak_kb"
    local dir=$1; shift
    local log; log=$(mktemp)
    (cd "$dir" && /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null)
    cat "$log"; rm -f "$log"
}

digest() { # dir
    { sqlite3 "$1/AdvBlock.db" "SELECT rowid, * FROM AdvBlock ORDER BY rowid"
      sqlite3 "$1/AdvStore.db" "SELECT rowid, * FROM AdvStore ORDER BY rowid"; } | sha256sum | cut -c1-16
}

# name and demo options of each shape
SHAPES=("demo:" "change-heavy:--duplicates 15 --misnumbered 40 --scattered")

results=()
for rows in "${SIZES[@]}"; do
  for shape in "${SHAPES[@]}"; do
    name=${shape%%:*}; options=${shape#*:}
    base="$WORK/$rows-$name"
    rm -rf "$base"; mkdir -p "$base"
    echo "== $rows archive + $rows schedule rows, $name: writing the demo" >&2
    # shellcheck disable=SC2086
    "$CLI" demo "$base/demo" --archive "$rows" --schedule "$rows" --seed 1 $options >/dev/null
    cp -r "$base/demo" "$base/ours"; cp -r "$base/demo" "$base/peer"
    sed "s/@CUTOFF@/$CUTOFF/g" "$ROOT/bench/peer.sql" > "$base/peer.sql"
    sync

    read -r ours_s ours_kb < <(measure "$base/ours" "$CLI" run "$base/ours")
    read -r peer_s peer_kb < <(measure "$base/peer" sh -c "sqlite3 AdvBlock.db < '$base/peer.sql'")

    # shellcheck disable=SC2086
    "$CLI" demo "$base/paradox" --format paradox --archive "$rows" --schedule "$rows" --seed 1 $options >/dev/null
    sync
    read -r pdx_s pdx_kb < <(measure "$base/paradox" "$CLI" run "$base/paradox")

    ours_digest=$(digest "$base/ours"); peer_digest=$(digest "$base/peer")
    if [ "$ours_digest" != "$peer_digest" ]; then
        echo "The two copies differ after the run ($ours_digest vs $peer_digest): not comparable." >&2
        exit 1
    fi
    results+=("$(printf '%-20s %-13s %9.2f s %9.2f s %6.2f %8.1f MB %8.1f MB %9.2f s %6.2f %8.1f MB' \
        "$rows + $rows" "$name" "$ours_s" "$peer_s" "$(echo "$ours_s / $peer_s" | bc -l)" \
        "$(echo "$ours_kb / 1024" | bc -l)" "$(echo "$peer_kb / 1024" | bc -l)" \
        "$pdx_s" "$(echo "$pdx_s / $ours_s" | bc -l)" "$(echo "$pdx_kb / 1024" | bc -l)")")
    rm -rf "$base"
  done
done

printf '\n%-20s %-13s %11s %11s %6s %11s %11s %11s %6s %11s\n' "archive + schedule" "shape" "SQLite run" \
    "hand SQL" "ratio" "peak (run)" "peak (SQL)" "Paradox run" "/SQLite" "peak"
printf '%s\n' "${results[@]}"
