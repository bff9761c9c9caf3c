#!/usr/bin/env bash
# The GUI thread while the window installs a large client: the longest time its event loop does not
# turn, measured by a 1 ms timer in the window's process (bench/gui_stall_probe.cpp) from the start
# of the installation until the window has shown its end. The bar is 16 ms, one frame.
#
# The archive and the previous installation are those of bench/install_vs_chain.sh (600 MB,
# 15,000 files, over a previous client with a 300 MB protected minimap; kept in
# $KELMORA_BENCH_CACHE), served by a local nginx. Run from the repository root:
#   bench/gui_stall.sh [BUILD_FOLDER] [ROUNDS] [SCALE_PERCENT]   (defaults: build/release, 3, 100)
# after building the probe there, e.g.
#   cmake --preset release && cmake --build --preset release --target gui_stall_probe make_client_tree
# It runs offscreen unless QT_QPA_PLATFORM or DISPLAY says otherwise (for X: xvfb-run bench/gui_stall.sh).
# Each gap over 16 ms is listed with the moment it began, the GUI thread's CPU time in it and how
# much of it an idle thread of the same priority stalled too (then the machine ran neither thread:
# not the window's doing); own_gaps_over_16ms counts the gaps over 16 ms without that part.
# PROBE_WRAPPER runs the probe under a tool, e.g. PROBE_WRAPPER="perf record -g -o /tmp/stall.data"
# or "strace -T -tt -o /tmp/stall.txt"; NGINX_WRAPPER runs the server under one (e.g. "nice -n 19").
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
rounds=${2:-3}
scale=${3:-100}
probe=$PWD/$build/bench/gui_stall_probe
make_tree=$PWD/$build/bench/make_client_tree
for program in "$probe" "$make_tree"; do
    [ -x "$program" ] || { echo "No $program; build the targets gui_stall_probe and make_client_tree in $build" >&2; exit 1; }
done
if [ -z "${QT_QPA_PLATFORM:-}" ] && [ -z "${DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi

# shellcheck source=bench/install_fixture.sh
source bench/install_fixture.sh
mkdir -p "$cache"
main=full-$scale
prepare "$main" $((15000 * scale / 100)) $((763 * scale / 100)) $((5000 * scale / 100)) $((286 * scale / 100))
serve_variants "$main"

for round in $(seq "$rounds"); do
    root=$work/round
    rm -rf "$root"
    mkdir -p "$root/tmp" "$root/runtime"
    chmod 700 "$root/runtime"
    cp -a "$cache/$main/previous" "$root/Quillmarsh"
    sync
    result=$(APPDATA=$root TMPDIR=$root/tmp XDG_RUNTIME_DIR=$root/runtime LAUNCHER_CONFIG_PATH="" \
        LAUNCHER_CONFIG_URL="http://127.0.0.1:$port/config-$main.json" ${PROBE_WRAPPER:-} "$probe" 2>/dev/null | grep -E '^(seconds=|long gap)')
    echo "round $round: $result"
    [ "$(cat "$root/Quillmarsh/client/version.txt")" = 2.0 ] || { echo "the installation did not complete" >&2; exit 1; }
done
echo "(archive of $(stat -c %s "$cache/$main/www/client.zip") bytes; platform ${QT_QPA_PLATFORM:-xcb};" \
    "load: $(cut -d' ' -f1-3 /proc/loadavg))"
