#!/usr/bin/env bash
# Cross-builds the programs and the tests for 64-bit Windows with the SDK in ../shared/winsdk,
# runs every test under wine, then builds the zip an operator installs and runs the terminal
# program and the window from it in a fresh wine prefix, so the zip is known to be complete.
#
#   scripts/test-windows.sh          WIN_BUILD_DIR (default build-win) holds everything it makes
set -euo pipefail
source "$(dirname "$0")/common.sh"
SDK="${WINSDK:-$ROOT/../shared/winsdk}"
WIN_DIR="${WIN_BUILD_DIR:-$ROOT/build-win}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

[ -f "$SDK/qt6-mingw.tar.gz" ] || { echo "No Windows SDK at $SDK" >&2; exit 1; }
install_missing g++-mingw-w64-x86-64-posix wine64 ninja-build qt6-base-dev-tools unzip imagemagick x11-utils

mkdir -p "$WIN_DIR"
if [ ! -f "$WIN_DIR/qt6-mingw/.unpacked" ] || [ "$SDK/qt6-mingw.tar.gz" -nt "$WIN_DIR/qt6-mingw/.unpacked" ]; then
    rm -rf "$WIN_DIR/qt6-mingw"
    tar -C "$WIN_DIR" -xzf "$SDK/qt6-mingw.tar.gz"
    touch "$WIN_DIR/qt6-mingw/.unpacked"
fi
export WINSDK_PREFIX="$WIN_DIR/qt6-mingw"
export WINEPREFIX="$WIN_DIR/wine"
export WINEDEBUG=-all
# No offer to install wine's .NET and browser runtimes into a new prefix: nothing here uses them.
export WINEDLLOVERRIDES="mscoree,mshtml="
stop_wine() {
    WINEPREFIX="$WIN_DIR/wine" "$WINESERVER" -k 2>/dev/null || true
    WINEPREFIX="$WIN_DIR/fresh-wine" "$WINESERVER" -k 2>/dev/null || true
}
trap stop_wine EXIT

started=$SECONDS
cmake -G Ninja -S "$ROOT" -B "$WIN_DIR/b" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$SDK/mingw-toolchain.cmake"
cmake --build "$WIN_DIR/b" --parallel 2
built=$SECONDS

# Wine's own services start here, with their output away from the tests': ctest waits for every
# process that holds a test's output.
"$WINE" wineboot --init >"$WIN_DIR/wineboot.log" 2>&1
QT_QPA_PLATFORM=offscreen ctest --test-dir "$WIN_DIR/b" --output-on-failure --timeout 600 --parallel 2
tested=$SECONDS

# The zip, unpacked where nothing of the SDK or the compiler is on the DLL path.
rm -f "$WIN_DIR"/b/advrestore-*-win64.zip
(cd "$WIN_DIR/b" && cpack >/dev/null)
zip=$(ls "$WIN_DIR"/b/advrestore-*-win64.zip)
rm -rf "$WIN_DIR/unzipped" "$WIN_DIR/fresh-wine"
mkdir -p "$WIN_DIR/unzipped"
unzip -q "$zip" -d "$WIN_DIR/unzipped"
program_dir=$(ls -d "$WIN_DIR"/unzipped/advrestore-*)
export WINEPREFIX="$WIN_DIR/fresh-wine"
unset WINEPATH QT_PLUGIN_PATH
"$WINE" wineboot --init >"$WIN_DIR/fresh-wineboot.log" 2>&1
demo="Z:$WIN_DIR/unzipped/demo"
"$WINE" "$program_dir/advrestore-cli.exe" demo "$demo" --archive 2000 --schedule 2000 --format paradox
output=$("$WINE" "$program_dir/advrestore-cli.exe" run "$demo")
echo "$output"
grep -q "Перенос выполнен" <<<"$output" || { echo "The run from the zip did not complete" >&2; exit 1; }
# The window: it must come up and stay up with the DLLs and plugins of the zip alone. It is drawn
# with Qt's FreeType font engine: under wine the native engine leaves some Latin text undrawn.
# Wine's desktop process belongs to the display it started with: it starts anew on this one.
"$WINESERVER" -k 2>/dev/null || true
"$WINESERVER" -w 2>/dev/null || true
xvfb-run -a -s "-screen 0 800x500x24" bash -c "
    \"$WINE\" \"$program_dir/advrestore.exe\" -platform windows:fontengine=freetype & window=\$!
    shown() { xwininfo -root -tree | grep -q 'Восстановление рекламы'; }
    for second in \$(seq 90); do shown && break; sleep 1; done
    sleep 2
    import -window root \"$WIN_DIR/window.png\" || true
    shown && kill -0 \$window" || { echo "The window from the zip did not come up" >&2; exit 1; }
echo "Windows: built in $((built - started)) s, tests in $((tested - built)) s; $(basename "$zip"): $(du -k "$zip" | cut -f1) KB;" \
     "the zip ran from a fresh prefix (window: $WIN_DIR/window.png)."
