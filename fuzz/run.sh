#!/usr/bin/env bash
# Builds the Paradox reader and writer's fuzz target with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (every report a crash) and runs it for a while on a corpus seeded from
# the sample tables, the keyed ones also with their primary index. Not part of the test command.
#
#   fuzz/run.sh [SECONDS]     default 180
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SECONDS_TO_RUN="${1:-180}"
OUT="${FUZZ_DIR:-$ROOT/build/fuzz}"
for package in clang libclang-rt-14-dev qt6-base-dev; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || {
        sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$package"
    }
done
mkdir -p "$OUT/corpus"
cp "$ROOT"/tests/data/paradox-samples/*/*.[dD][bB] "$OUT/corpus/" 2>/dev/null || true
for table in "$ROOT"/tests/data/paradox-samples/*/*.[dD][bB]; do
    for index in "${table%.*}".[pP][xX]; do
        if [ -f "$index" ]; then
            { cat "$table"; printf -- '--PRIMARY-INDEX--'; cat "$index"; } > "$OUT/corpus/$(basename "$table").with-index"
        fi
    done
done
clang++ -std=c++20 -g -O1 -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$ROOT/src/core" $(pkg-config --cflags Qt6Core) \
    "$ROOT/fuzz/ParadoxFuzz.cpp" \
    "$ROOT/src/core/store/paradox/ParadoxTable.cpp" "$ROOT/src/core/store/Value.cpp" \
    "$ROOT/src/core/text/DateTimeValue.cpp" "$ROOT/src/core/text/TextRules.cpp" \
    "$ROOT/src/core/platform/Platform.cpp" "$ROOT/src/core/store/paradox/CodePage.cpp" \
    $(pkg-config --libs Qt6Core) -o "$OUT/paradox-fuzz"
"$OUT/paradox-fuzz" -max_total_time="$SECONDS_TO_RUN" -max_len=65536 -timeout=10 "$OUT/corpus"
