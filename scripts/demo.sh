#!/usr/bin/env bash
# Installs what is missing, builds, writes a demo database and runs the restoration on it.
# With a display the window opens on the demo folder; without one the terminal program runs.
set -euo pipefail
source "$(dirname "$0")/common.sh"
install_missing
# Only the programs: the tests are built by the test command.
build programs
DEMO_DIR="${DEMO_DIR:-$BUILD_DIR/demo}"
"$BUILD_DIR/src/advrestore-cli" demo "$DEMO_DIR" --force
echo "Demo folder: $DEMO_DIR"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$BUILD_DIR/src/advrestore" ]; then
    echo "Opening the window; pick the demo folder with the browse button and press the button."
    exec "$BUILD_DIR/src/advrestore"
fi
exec "$BUILD_DIR/src/advrestore-cli" run "$DEMO_DIR"
