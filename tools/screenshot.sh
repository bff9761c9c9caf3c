#!/usr/bin/env bash
# Takes a screenshot of the launcher as a desktop shows it: under Xvfb, with the xcompmgr
# compositor (without one, translucent corners come out black), in front of a checker pattern so
# see-through corners can be told from black ones. The pattern is a window of its own (ImageMagick
# display): xcompmgr paints the bare root window plain grey, whatever xsetroot put there.
#   tools/screenshot.sh [build-folder | zididoreradezuv.exe] [output.png]
# The launcher runs with APPDATA in a fresh temporary folder, so its first-run rule applies there
# and leaves the user's own settings alone. A Windows executable runs under Wine (wine64, or the
# program KELMORA_WINE names), in a fresh Wine prefix of its own for the same reason.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
output=${2:-screenshot.png}
case "$build" in
*.exe) launcher=$(readlink -f "$build") ;;
*) launcher="$build/gui/zididoreradezuv" ;;
esac
[ -f "$launcher" ] || { echo "No launcher at $launcher; build it first" >&2; exit 1; }

appdata=$(mktemp -d)
trap 'rm -rf "$appdata"' EXIT

start=("$launcher" -geometry +50+50)
if [[ $launcher == *.exe ]]; then
    wine=${KELMORA_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
    export WINEPREFIX="$appdata/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    "$wine" wineboot --init >/dev/null 2>&1
    start=("$wine" "$launcher")
fi

convert -size 800x700 pattern:checkerboard -fill "#6b7078" -opaque "#999999" "$appdata/pattern.png"

xvfb-run --auto-servernum --server-args="-screen 0 800x700x24" bash -c '
    set -euo pipefail
    output=$1 appdata=$2
    shift 2
    xcompmgr & compositor=$!
    display -geometry +0+0 "$appdata/pattern.png" & pattern=$!
    sleep 1
    APPDATA="$appdata" "$@" >/dev/null & launcher=$!
    sleep "${KELMORA_SCREENSHOT_WAIT:-3}"   # the fade-in ends a second after the first frame is on screen
    import -window root "$output"
    kill "$launcher" "$pattern" "$compositor"
' screenshot "$(readlink -f "$output" 2>/dev/null || echo "$output")" "$appdata" "${start[@]}"
if [[ $launcher == *.exe ]]; then
    "$(dirname "$wine")/wineserver" -k 2>/dev/null || wineserver -k 2>/dev/null || true
fi
echo "Screenshot written to $output"
