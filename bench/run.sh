#!/usr/bin/env bash
# Times one advrestore run against two anchors written for the sqlite3 shell, on identical copies
# of a demo database, and the run on the same demo written as Paradox tables; prints wall time,
# ratios and peak memory side by side.
#
# The anchors:
#   bench/inplace.sql  the job as a database administrator would script it in place (helper index
#                      dropped and built again, rows sorted once, duplicates against a unique work
#                      table, numbers written back in rowid order, large cache, spills off); it
#                      gives the run's result, and the two copies are checked to end identical.
#   bench/sqlmin.sql   the least statement work any run through SQLite does: one INSERT … SELECT,
#                      the archive's DELETE, one UPDATE of every schedule row, in one transaction.
#                      It does not give the run's result; no run can do less.
#
# The shapes of data:
#   plain          the default demo: few changes for a run to make, rows in order of date
#   change-heavy   15 % duplicates, 40 % misnumbered, rows of both tables in random order
#   booking        the default mix, schedule rows in the order of booking (up to 28 days ahead)
#
#   bench/run.sh [ROWS ...]     each ROWS is the number of archive rows and of schedule rows
#                               (default: 100000 1000000 3000000)
#   SHAPES="plain booking" bench/run.sh 1000000     only some shapes
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
WORK="${BENCH_DIR:-$BUILD_DIR/bench}"
CLI="$BUILD_DIR/src/advrestore-cli"
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(100000 1000000 3000000)
read -r -a WANTED <<< "${SHAPES:-plain change-heavy booking}"

for tool in sqlite3 /usr/bin/time bc; do
    command -v "$tool" >/dev/null || { echo "bench needs $tool (apt-get install sqlite3 time bc)" >&2; exit 1; }
done
[ -x "$CLI" ] || { echo "build first: ./scripts/test.sh or cmake --build build" >&2; exit 1; }

# Yesterday as a day count, in local time as the program takes it.
CUTOFF=$(sqlite3 :memory: "SELECT CAST(julianday(date('now', 'localtime')) - julianday('1899-12-30') AS INTEGER) - 1")

measure() { # dir, command... -> "seconds peak_kb"
    local dir=$1; shift
    local log; log=$(mktemp)
    sync
    (cd "$dir" && /usr/bin/time -f '%e %M' -o "$log" "$@" >/dev/null)
    cat "$log"; rm -f "$log"
}

digest() { # dir
    { sqlite3 "$1/AdvBlock.db" "SELECT rowid, * FROM AdvBlock ORDER BY rowid"
      sqlite3 "$1/AdvStore.db" "SELECT rowid, * FROM AdvStore ORDER BY rowid"; } | sha256sum | cut -c1-16
}

options_of() {
    case "$1" in
        plain) echo "" ;;
        change-heavy) echo "--duplicates 15 --misnumbered 40 --scattered" ;;
        booking) echo "--booking" ;;
        *) echo "unknown shape $1" >&2; exit 1 ;;
    esac
}

ratio() { echo "scale=2; $1 / $2" | bc -l; }
mb() { echo "scale=1; $1 / 1024" | bc -l; }

results=()
declare -A run_s pdx_s
for rows in "${SIZES[@]}"; do
  for name in "${WANTED[@]}"; do
    options=$(options_of "$name")
    base="$WORK/$rows-$name"
    rm -rf "$base"; mkdir -p "$base"
    echo "== $rows archive + $rows schedule rows, $name" >&2
    # shellcheck disable=SC2086
    "$CLI" demo "$base/demo" --archive "$rows" --schedule "$rows" --seed 1 $options >/dev/null
    for copy in ours inplace sqlmin; do cp -r "$base/demo" "$base/$copy"; done
    sed "s/@CUTOFF@/$CUTOFF/g" "$ROOT/bench/inplace.sql" > "$base/inplace.sql"
    sed "s/@CUTOFF@/$CUTOFF/g" "$ROOT/bench/sqlmin.sql" > "$base/sqlmin.sql"

    read -r ours_s ours_kb < <(measure "$base/ours" "$CLI" run "$base/ours")
    read -r inplace_s inplace_kb < <(measure "$base/inplace" sh -c "sqlite3 AdvBlock.db < '$base/inplace.sql'")
    read -r sqlmin_s sqlmin_kb < <(measure "$base/sqlmin" sh -c "sqlite3 AdvBlock.db < '$base/sqlmin.sql'")
    if [ "$(digest "$base/ours")" != "$(digest "$base/inplace")" ]; then
        echo "The run and the in-place script leave different tables: not comparable." >&2
        exit 1
    fi
    rm -rf "$base/demo" "$base/inplace" "$base/sqlmin"

    # shellcheck disable=SC2086
    "$CLI" demo "$base/paradox" --format paradox --archive "$rows" --schedule "$rows" --seed 1 $options >/dev/null
    read -r paradox_s paradox_kb < <(measure "$base/paradox" "$CLI" run "$base/paradox")
    rm -rf "$base"
    run_s[$rows-$name]=$ours_s; pdx_s[$rows-$name]=$paradox_s

    results+=("$(printf '%-9s %-13s %7.2f s %7.2f s %7.2f s %6.2f %6.2f %6.1f MB %6.1f MB %7.2f s %6.2f %6.1f MB' \
        "$rows" "$name" "$ours_s" "$inplace_s" "$sqlmin_s" "$(ratio "$ours_s" "$inplace_s")" \
        "$(ratio "$ours_s" "$sqlmin_s")" "$(mb "$ours_kb")" "$(mb "$inplace_kb")" \
        "$paradox_s" "$(ratio "$paradox_s" "$ours_s")" "$(mb "$paradox_kb")")")
  done
done

printf '\n%-9s %-13s %9s %9s %9s %6s %6s %9s %9s %9s %6s %9s\n' "rows" "shape" "SQLite" "in-place" "sqlmin" \
    "÷inpl" "÷smin" "peak" "peak inpl" "Paradox" "÷SQL" "peak"
printf '%s\n' "${results[@]}"

# How the time grows with the rows, where both 1M and 3M were measured.
for name in "${WANTED[@]}"; do
    if [ -n "${run_s[3000000-$name]:-}" ] && [ -n "${run_s[1000000-$name]:-}" ]; then
        printf '3M ÷ 1M, %-13s SQLite %5.2f   Paradox %5.2f\n' "$name" \
            "$(ratio "${run_s[3000000-$name]}" "${run_s[1000000-$name]}")" \
            "$(ratio "${pdx_s[3000000-$name]}" "${pdx_s[1000000-$name]}")"
    fi
done
