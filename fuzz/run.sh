#!/usr/bin/env bash
# Builds the fuzz target of the Paradox reader and writer and of the run over Paradox tables with
# clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer (every report a crash), replays
# the inputs that once failed (tests/data/fuzz-regressions) and fuzzes for a while on a corpus
# seeded from the sample tables, the keyed ones also with their primary index, and a demo's
# schedule. A new crashing input is left in the fuzz folder as crash-*: keep it under
# tests/data/fuzz-regressions once fixed. Not part of the test command; CI runs a short smoke run.
#
#   fuzz/run.sh [SECONDS]     default 180
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_TO_RUN="${1:-180}"
OUT="${FUZZ_DIR:-$ROOT/build/fuzz}"
source "$ROOT/scripts/common.sh"
install_missing clang libclang-rt-14-dev
CXX_FUZZ=$(command -v clang++-14 || command -v clang++)

mkdir -p "$OUT/corpus" "$OUT/objects"
cp "$ROOT"/tests/data/paradox-samples/*/*.[dD][bB] "$OUT/corpus/" 2>/dev/null || true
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
$CXX_FUZZ "${FLAGS[@]}" -fsanitize=fuzzer "$ROOT/fuzz/ParadoxFuzz.cpp" "$OUT"/objects/*.o \
    $(pkg-config --libs Qt6Core) -lsqlite3 -o "$OUT/paradox-fuzz"

cd "$OUT"
# The inputs that once failed must pass, each on its own.
mapfile -t regressions < <(find "$ROOT/tests/data/fuzz-regressions" -type f ! -name '*.md')
if [ ${#regressions[@]} -gt 0 ]; then
    ./paradox-fuzz -runs=1 "${regressions[@]}"
fi
ADVRESTORE_FUZZ_SEEDS="$OUT/corpus" ./paradox-fuzz -runs=0 "$OUT/corpus" >/dev/null 2>&1
./paradox-fuzz -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 -artifact_prefix="$OUT/" "$OUT/corpus"
