#!/usr/bin/env bash
# Takes a screenshot of the launcher as a desktop shows it: under Xvfb, with the xcompmgr
# compositor (without one, translucent corners come out black), in front of a checker pattern so
# see-through corners can be told from black ones. The pattern is a window of its own (ImageMagick
# display): xcompmgr paints the bare root window plain grey, whatever xsetroot put there.
#   tools/screenshot.sh [build-folder] [output.png]
# The launcher runs with APPDATA in a fresh temporary folder, so its first-run rule applies there
# and leaves the user's own settings alone.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
output=${2:-screenshot.png}
launcher="$build/gui/zididoreradezuv"
[ -x "$launcher" ] || { echo "No launcher at $launcher; build it first" >&2; exit 1; }

appdata=$(mktemp -d)
trap 'rm -rf "$appdata"' EXIT

convert -size 800x700 pattern:checkerboard -fill "#6b7078" -opaque "#999999" "$appdata/pattern.png"

xvfb-run --auto-servernum --server-args="-screen 0 800x700x24" bash -c '
    set -euo pipefail
    xcompmgr & compositor=$!
    display -geometry +0+0 "$1/pattern.png" & pattern=$!
    sleep 1
    APPDATA="$1" "$2" -geometry +50+50 >/dev/null & launcher=$!
    sleep 3   # the fade-in ends a second after the first frame is on screen
    import -window root "$3"
    kill "$launcher" "$pattern" "$compositor"
' screenshot "$appdata" "$launcher" "$output"
echo "Screenshot written to $output"
