#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (every report a crash): the Paradox reader and writer and the run over Paradox tables
# (paradox-fuzz), and the reader of a run's record (record-fuzz). Replays the inputs kept in
# tests/data/fuzz-regressions/<target>, then fuzzes each target for a while: the Paradox one on a
# corpus seeded from the sample tables, the keyed ones also with their primary index, and a demo's
# schedule; the record one on a log of every kind of entry. A new crashing input is left in the
# fuzz folder as crash-*: keep it under tests/data/fuzz-regressions once fixed. Not part of the
# test command, which replays the kept inputs with the normal build; CI runs a short smoke run.
#
#   fuzz/run.sh [SECONDS]     default 180, for each target
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_TO_RUN="${1:-180}"
OUT="${FUZZ_DIR:-$ROOT/build/fuzz}"
source "$ROOT/scripts/common.sh"
install_missing clang libclang-rt-14-dev
CXX_FUZZ=$(command -v clang++-14 || command -v clang++)

mkdir -p "$OUT/corpus" "$OUT/record-corpus" "$OUT/objects"
cp "$ROOT"/tests/data/paradox-samples/*/*.[dD][bB] "$ROOT"/tests/data/paradox-samples/*/*.[xX]?? "$OUT/corpus/" 2>/dev/null || true
for table in "$ROOT"/tests/data/paradox-samples/*/*.[dD][bB]; do
    for index in "${table%.*}".[pP][xX]; do
        if [ -f "$index" ]; then
            { cat "$table"; printf -- '--PRIMARY-INDEX--'; cat "$index"; } > "$OUT/corpus/$(basename "$table").with-index"
        fi
    done
done

# Every source of the core, so that the target links whatever the core comes to hold.
FLAGS=(-std=c++20 -g -O1 -fPIC -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -DQT_NO_KEYWORDS "-I$ROOT/src/core" $(pkg-config --cflags Qt6Core))
export CXX_FUZZ OUT ROOT
export FLAGS_TEXT="${FLAGS[*]}"
# Objects of sources that are gone would link twice what moved elsewhere.
for object in "$OUT"/objects/*.o; do
    [ -e "$object" ] || continue
    source_name="$(basename "$object" .o)"
    find "$ROOT/src/core" -name '*.cpp' | sed "s|$ROOT/||; s|/|_|g" | grep -qx "$source_name" || rm -f "$object"
done
find "$ROOT/src/core" -name '*.cpp' -print0 | xargs -0 -P 2 -I{} sh -c '
    object="$OUT/objects/$(echo "{}" | sed "s|$ROOT/||; s|/|_|g").o"
    [ "$object" -nt "{}" ] && [ -z "$(find "$ROOT/src/core" -name "*.h" -newer "$object" | head -1)" ] && exit 0
    exec $CXX_FUZZ $FLAGS_TEXT -c "{}" -o "$object"'
for target in paradox record; do
    source_file="$ROOT/fuzz/$( [ "$target" = paradox ] && echo ParadoxFuzz.cpp || echo RecordFuzz.cpp )"
    $CXX_FUZZ "${FLAGS[@]}" -fsanitize=fuzzer "$source_file" "$OUT"/objects/*.o \
        $(pkg-config --libs Qt6Core) -lsqlite3 -o "$OUT/$target-fuzz"
done

cd "$OUT"
# The inputs kept must pass, each on its own.
for target in paradox record; do
    mapfile -t regressions < <(find "$ROOT/tests/data/fuzz-regressions/$target" -type f ! -name '.*')
    if [ ${#regressions[@]} -gt 0 ]; then
        "./$target-fuzz" -runs=1 "${regressions[@]}"
    fi
done
ADVRESTORE_FUZZ_SEEDS="$OUT/corpus" ./paradox-fuzz -runs=0 "$OUT/corpus" >/dev/null 2>&1
ADVRESTORE_FUZZ_SEEDS="$OUT/record-corpus" ./record-fuzz -runs=0 "$OUT/record-corpus" >/dev/null 2>&1
cp "$ROOT"/tests/data/fuzz-regressions/record/* "$OUT/record-corpus/" 2>/dev/null || true
./paradox-fuzz -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 -artifact_prefix="$OUT/" "$OUT/corpus"
./record-fuzz -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 -artifact_prefix="$OUT/record-" \
    "$OUT/record-corpus"
