#!/usr/bin/env bash
# Starts the built launcher from a build folder (default build/dev). Without a display it runs
# under Xvfb so the program still works, and says how to see it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/dev}
launcher="$build_dir/gui/zididoreradezuv"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    exec "$launcher"
fi
echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting the launcher under Xvfb."
echo "To see its window, run this command from a desktop session; tools/screenshot.sh shows how the"
echo "window looks. Stop it with Ctrl+C."
exec xvfb-run -a -s "-screen 0 1280x800x24" "$launcher"
