#!/usr/bin/env bash
# Builds the terminal program and the tests with AddressSanitizer and UndefinedBehaviorSanitizer
# (every report stops the program) and runs the tests that feed the program bad input: damaged,
# planted and hostile files, values beyond their fields, failures of every kind, and the kept fuzz
# inputs. Any report fails the script. Not part of the test command (the build alone takes about
# ten minutes on two cores).
#
#   scripts/sanitize.sh [CTEST_REGEX]     default: every test but the window's and the trials
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing
SANITIZE_DIR="${SANITIZE_DIR:-$ROOT/build-sanitize}"
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S "$ROOT" -B "$SANITIZE_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DADVRESTORE_BUILD_GUI=OFF \
    -DCMAKE_CXX_FLAGS="$FLAGS" -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
cmake --build "$SANITIZE_DIR" --parallel 2
cd "$SANITIZE_DIR"
# Leaks at the end of a process are not looked for: Qt keeps some on purpose. A preloaded library
# of the tests comes before the sanitizer's runtime, which is told not to mind.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --timeout 900 --parallel 2 -LE trial \
    -R "${1:-.}" -E "^Trial"
