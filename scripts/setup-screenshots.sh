#!/usr/bin/env bash
# Takes a picture of each page of the setup wizard as an operator goes through it, under wine on a
# virtual display: the setup program that scripts/test-windows.sh built, run in a fresh wine prefix,
# Enter pressed on each page (the default button: Next, I Agree, Install, Finish). The pictures go
# to docs/setup-N-PAGE.png for the README.
#
#   scripts/setup-screenshots.sh          after scripts/test-windows.sh
set -euo pipefail
source "$(dirname "$0")/common.sh"
WIN_DIR="${WIN_BUILD_DIR:-$ROOT/build-win}"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64
install_missing xdotool imagemagick x11-utils xvfb xauth

setup=$(ls "$WIN_DIR"/b/advrestore-*-win64.exe 2>/dev/null | head -1)
[ -n "$setup" ] || { echo "No setup program in $WIN_DIR/b: run scripts/test-windows.sh first" >&2; exit 1; }
export WINEPREFIX="$WIN_DIR/screenshot-wine"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
"$WINESERVER" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
"$WINE" wineboot --init >"$WIN_DIR/screenshot-wineboot.log" 2>&1
"$WINESERVER" -w
mkdir -p "$ROOT/docs"

xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    set -euo pipefail
    "'"$WINE"'" "'"$setup"'" & setup=$!
    window() { xdotool search --name "Восстановление рекламы" 2>/dev/null | tail -1; }
    for second in $(seq 60); do [ -n "$(window)" ] && break; sleep 1; done
    [ -n "$(window)" ] || { echo "The wizard did not come up" >&2; exit 1; }
    shot() { # number, name
        import -window "$(window)" "'"$ROOT"'/docs/setup-$1-$2.png"
        echo "page $1 ($2): docs/setup-$1-$2.png"
    }
    page=1
    for name in welcome licence folder start-menu; do
        sleep 3
        shot $page $name
        page=$((page + 1))
        xdotool key --window "$(window)" Return
    done
    # The last Enter installs: the files going in, then the last page, which the next Enter closes.
    sleep 0.3
    shot 5 installing
    sleep 6
    shot 6 finish
    xdotool key --window "$(window)" Return
    sleep 3
    ! kill -0 $setup 2>/dev/null || { echo "The wizard did not close at its last page" >&2; exit 1; }
'
"$WINESERVER" -k 2>/dev/null || true
