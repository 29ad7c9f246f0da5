#!/usr/bin/env bash
# Checks that every C and C++ source follows .clang-format (clang-format 14, Debian 12's), naming
# the files that do not; `scripts/check-format.sh --fix` formats them in place. CI runs the check.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing clang-format
FORMAT=$(command -v clang-format-14 || command -v clang-format)
cd "$ROOT"
mapfile -t sources < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
    "$FORMAT" -i "${sources[@]}"
    exit 0
fi
unformatted=()
for file in "${sources[@]}"; do
    "$FORMAT" --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done
if [ ${#unformatted[@]} -gt 0 ]; then
    printf 'Not formatted as .clang-format says (scripts/check-format.sh --fix):\n' >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "All ${#sources[@]} sources formatted."
