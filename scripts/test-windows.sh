#!/usr/bin/env bash
# Cross-builds the programs and the tests for 64-bit Windows with the SDK in ../shared/winsdk,
# runs every test under wine, then builds the zip and the setup program an operator installs: the
# zip's terminal program and window run in a fresh wine prefix; the setup program installs silently
# into another, its terminal program's tables match the Linux build's, a path past 260 characters
# works, its window comes up, and the silent uninstall leaves nothing but the operator's data.
#
#   scripts/test-windows.sh          WIN_BUILD_DIR (default build-win) holds everything it makes
set -euo pipefail
source "$(dirname "$0")/common.sh"
SDK="${WINSDK:-$ROOT/../shared/winsdk}"
WIN_DIR="${WIN_BUILD_DIR:-$ROOT/build-win}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

[ -f "$SDK/qt6-mingw.tar.gz" ] || { echo "No Windows SDK at $SDK" >&2; exit 1; }
# fonts-liberation: the metric twins of the fonts an operator's Windows has (Arial for the window's
# MS Sans Serif), so that the window is seen as it is drawn there.
install_missing g++-mingw-w64-x86-64-posix wine64 ninja-build qt6-base-dev-tools unzip imagemagick x11-utils nsis \
    fonts-liberation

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
    WINEPREFIX="$WIN_DIR/setup-wine" "$WINESERVER" -k 2>/dev/null || true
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
rm -f "$WIN_DIR"/b/advrestore-*-win64.zip "$WIN_DIR"/b/advrestore-*-win64.exe
(cd "$WIN_DIR/b" && cpack >/dev/null)
zip=$(ls "$WIN_DIR"/b/advrestore-*-win64.zip)
setup=$(ls "$WIN_DIR"/b/advrestore-*-win64.exe)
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
# The window: it must come up and stay up with the DLLs and plugins beside it alone. It is drawn
# with Qt's FreeType font engine: under wine the native engine leaves some Latin text undrawn.
# Wine's desktop process belongs to the display it started with: it starts anew on this one.
show_window() { # program, screenshot
    "$WINESERVER" -k 2>/dev/null || true
    "$WINESERVER" -w 2>/dev/null || true
    xvfb-run -a -s "-screen 0 800x500x24" bash -c "
        \"$WINE\" \"$1\" -platform windows:fontengine=freetype & window=\$!
        shown() { xwininfo -root -tree | grep -q 'Восстановление рекламы'; }
        for second in \$(seq 90); do shown && break; sleep 1; done
        sleep 2
        import -window root \"$2\" || true
        shown && kill -0 \$window"
}
show_window "$program_dir/advrestore.exe" "$WIN_DIR/window.png" || { echo "The window from the zip did not come up" >&2; exit 1; }

# The setup program, silently, into a fresh prefix: where the design puts the program.
"$WINESERVER" -k 2>/dev/null || true
export WINEPREFIX="$WIN_DIR/setup-wine"
rm -rf "$WINEPREFIX"
"$WINE" wineboot --init >"$WIN_DIR/setup-wineboot.log" 2>&1
"$WINE" "$setup" /S
"$WINESERVER" -w
installed="$WINEPREFIX/drive_c/Program Files/Kvorstal/advrestore"
for file in advrestore.exe advrestore-cli.exe Uninstall.exe platforms/qwindows.dll; do
    [ -f "$installed/$file" ] || { echo "The setup program did not install $file" >&2; exit 1; }
done
shortcut=$(find "$WINEPREFIX/drive_c" -name 'Восстановление рекламы.lnk' | head -1)
[ -n "$shortcut" ] || { echo "The setup program made no Start-menu entry named as the window" >&2; exit 1; }
# The setup program is a 32-bit one: its registration may sit in either registry view.
registered() {
    "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\advrestore' >/dev/null 2>&1 ||
        "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\advrestore' /reg:32 >/dev/null 2>&1
}
registered || { echo "The uninstaller is not registered with Windows" >&2; exit 1; }
# What Settings → Apps shows: the product, its publisher, its size; the flags as DWORDs.
entry() {
    "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\advrestore' 2>/dev/null ||
        "$WINE" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\advrestore' /reg:32 2>/dev/null
}
registration=$(entry | tr -d '\r')
for expected in 'DisplayName    REG_SZ' '(advrestore)' \
                'Publisher    REG_SZ    The advrestore developers' 'NoModify    REG_DWORD    0x1' \
                'NoRepair    REG_DWORD    0x1' 'EstimatedSize    REG_DWORD    0x'; do
    grep -qF "$expected" <<< "$registration" ||
        { echo "The uninstall entry lacks: $expected" >&2; echo "$registration" >&2; exit 1; }
done
for file in advrestore-history.exe LICENSE.txt; do
    [ -f "$installed/$file" ] || { echo "The setup program did not install $file" >&2; exit 1; }
done
[ -n "$(find "$WINEPREFIX/drive_c" -name 'Журнал восстановлений.lnk' | head -1)" ] ||
    { echo "The setup program made no Start-menu entry for the history window" >&2; exit 1; }
# The installed terminal program gives the tables the Linux build gives, and the manifest lets it
# work in a folder whose path is past 260 characters.
grep -q longPathAware "$installed/advrestore-cli.exe" || { echo "advrestore-cli.exe has no manifest" >&2; exit 1; }
data="$WIN_DIR/operator-data"
rm -rf "$data"
deep="$data/$(printf 'Очень длинное имя папки расписания %02d/' $(seq 1 8) | tr -d ' ')"
mkdir -p "$deep"
deep_windows="Z:$(realpath "$deep")"
[ ${#deep_windows} -gt 260 ] || { echo "The long folder is only ${#deep_windows} characters" >&2; exit 1; }
"$WINE" "$installed/advrestore-cli.exe" demo "$deep_windows" --archive 3000 --schedule 3000 --format paradox --seed 5 >/dev/null
"$WINE" "$installed/advrestore-cli.exe" run "$deep_windows" | grep -q "Перенос выполнен" ||
    { echo "The installed program did not complete a run in the long folder" >&2; exit 1; }
# SQLite tables past the 1,040 bytes SQLite takes on Windows are refused by name, every command alike.
deeper="$deep$(printf 'Ещё более глубокая папка расписания %02d/' $(seq 1 8) | tr -d ' ')"
mkdir -p "$deeper"
deeper_windows="Z:$(realpath "$deeper")"
set +e
long_demo=$("$WINE" "$installed/advrestore-cli.exe" demo "$deeper_windows" --archive 10 --schedule 10 2>&1)
long_demo_code=$?
set -e
[ "$long_demo_code" -eq 65 ] && grep -q "full path is longer than" <<< "$long_demo" ||
    { echo "A too long SQLite folder gave exit $long_demo_code: $long_demo" >&2; exit 1; }
linux="$data/linux"
build advrestore-cli >/dev/null
"$BUILD_DIR/src/advrestore-cli" demo "$linux" --archive 3000 --schedule 3000 --format paradox --seed 5 >/dev/null
"$BUILD_DIR/src/advrestore-cli" run "$linux" >/dev/null
for table in AdvBlock.db AdvStore.db; do
    "$WINE" "$installed/advrestore-cli.exe" dump "$deep_windows/$table" >"$data/windows-$table.csv"
    "$BUILD_DIR/src/advrestore-cli" dump "$linux/$table" >"$data/linux-$table.csv"
    cmp -s "$data/windows-$table.csv" "$data/linux-$table.csv" ||
        { echo "The installed program left $table otherwise than the Linux build" >&2; exit 1; }
done
show_window "$installed/advrestore.exe" "$WIN_DIR/installed-window.png" ||
    { echo "The installed window did not come up" >&2; exit 1; }
# The silent uninstall: the program's folder, its Start-menu entry and its registration go; the
# operator's tables stay.
"$WINESERVER" -k 2>/dev/null || true
"$WINE" "$installed/Uninstall.exe" /S
"$WINESERVER" -w
sleep 2
"$WINESERVER" -w
[ ! -e "$installed" ] || { echo "The uninstaller left $(ls -A "$installed" | tr '\n' ' ')in the program's folder" >&2; exit 1; }
[ -z "$(find "$WINEPREFIX/drive_c" -name 'Восстановление рекламы.lnk')" ] ||
    { echo "The uninstaller left the Start-menu entry" >&2; exit 1; }
! registered || { echo "The uninstaller left its registration" >&2; exit 1; }
[ -f "$deep/AdvBlock.db" ] && [ -f "$deep/AdvStore.db" ] || { echo "The uninstaller touched the operator's tables" >&2; exit 1; }

echo "Windows: built in $((built - started)) s, tests in $((tested - built)) s; $(basename "$zip"): $(du -k "$zip" | cut -f1) KB" \
     "($(du -sk "$program_dir" | cut -f1) KB unpacked), $(basename "$setup"): $(du -k "$setup" | cut -f1) KB;" \
     "the zip ran from a fresh prefix (window: $WIN_DIR/window.png); the setup program installed silently into" \
     "C:\\Program Files\\Kvorstal\\advrestore, ran there (window: $WIN_DIR/installed-window.png) and uninstalled" \
     "silently, leaving the operator's tables."
