#!/usr/bin/env bash
# Start-up time of the launcher, from process start to the first turn of the event loop after the
# window is shown, against its look-alike twin (bench/look_alike_window: the same window, style
# sheet, pictures, texts and fade-in, without the core, its settings and network libraries) and
# against a bare Qt window (a QWidget shown by a plain QApplication). Every program prints the
# moment through its KELMORA_STARTUP_PROBE hook and quits. After one warm-up start of each, they
# are started alternately, ten times each by default; the script prints the medians and the ratio
# of the launcher to the twin, which is what the launcher's own work costs (the bar: 1.15 x). The
# bare window, also holding plain controls of the kinds and number the launcher's window has
# (bare_qt_window --controls), shows what Qt itself and those controls cost.
#   bench/startup.sh [build-folder] [starts]
# It runs offscreen unless QT_QPA_PLATFORM or DISPLAY says otherwise (for X: xvfb-run
# bench/startup.sh). KELMORA_STARTUP_PROBE=frame measures until one whole frame is rendered.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/dev}
starts=${2:-10}
mode=${KELMORA_STARTUP_PROBE:-1}
launcher="$build/gui/zididoreradezuv"
twin="$build/bench/look_alike_window"
bare="$build/bench/bare_qt_window"
for program in "$launcher" "$twin" "$bare"; do
    [ -x "$program" ] || { echo "No $program; build first" >&2; exit 1; }
done
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi

# The launcher's own settings go to a temporary APPDATA: the warm-up start is its first run.
appdata=$(mktemp -d)
trap 'rm -rf "$appdata"' EXIT

# Microseconds from just before the process is started to its probe line.
start_once() {
    local started=${EPOCHREALTIME/./} probed
    probed=$(APPDATA="$appdata" KELMORA_STARTUP_PROBE="$mode" "$@" 2>/dev/null | sed -n 's/^startup-probe //p')
    [ -n "$probed" ] || { echo "$1 printed no probe line" >&2; exit 1; }
    echo $((probed - started))
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

start_once "$launcher" >/dev/null
start_once "$twin" >/dev/null
start_once "$bare" >/dev/null
start_once "$bare" --controls >/dev/null
launcher_times=()
twin_times=()
bare_times=()
controls_times=()
for ((i = 0; i < starts; i++)); do
    launcher_times+=("$(start_once "$launcher")")
    twin_times+=("$(start_once "$twin")")
    bare_times+=("$(start_once "$bare")")
    controls_times+=("$(start_once "$bare" --controls)")
done

launcher_median=$(printf '%s\n' "${launcher_times[@]}" | median)
twin_median=$(printf '%s\n' "${twin_times[@]}" | median)
bare_median=$(printf '%s\n' "${bare_times[@]}" | median)
controls_median=$(printf '%s\n' "${controls_times[@]}" | median)
awk -v l="$launcher_median" -v t="$twin_median" -v b="$bare_median" -v c="$controls_median" -v n="$starts" \
    -v p="${QT_QPA_PLATFORM:-xcb}" -v m="$mode" 'BEGIN {
    printf "platform %s, probe %s, median of %d starts each\n", p, m, n
    printf "  launcher        %8.1f ms\n", l / 1000
    printf "  look-alike twin %8.1f ms\n", t / 1000
    printf "  bare Qt window  %8.1f ms\n", b / 1000
    printf "  launcher / twin %8.2f x (bar: 1.15 x)\n", l / t
    printf "  launcher / bare %8.2f x\n", l / b
    printf "  twin / bare     %8.2f x (what the window itself costs)\n", t / b
    printf "  bare window with plain controls like the launcher'"'"'s: %.1f ms, %.2f x the bare window\n", c / 1000, c / b
}'
echo "  launcher starts (ms): $(printf '%s\n' "${launcher_times[@]}" | awk '{ printf "%.1f ", $1 / 1000 }')"
echo "  twin starts (ms):     $(printf '%s\n' "${twin_times[@]}" | awk '{ printf "%.1f ", $1 / 1000 }')"
echo "  bare starts (ms):     $(printf '%s\n' "${bare_times[@]}" | awk '{ printf "%.1f ", $1 / 1000 }')"
