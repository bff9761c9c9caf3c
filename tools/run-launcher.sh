#!/usr/bin/env bash
# Starts the built launcher from a build folder (default build/dev).
#   tools/run-launcher.sh [--demo] [build-folder]
#
# With --demo it first starts the demo services (a configuration, the demo client archive, the
# login service and the minimap packs on 127.0.0.1) and points the launcher at them through the
# environment, with APPDATA in <build-folder>/demo/appdata: a first start installs the demo client
# there. Delete that folder to start again as a new player. When the launcher ends, so do the
# services.
#
# Without --demo the launcher uses the configuration repository compiled into it (the CMake cache
# variables KELMORA_CONFIG_REPO_OWNER and KELMORA_CONFIG_REPO_NAME) or whatever the environment
# names (LAUNCHER_CONFIG_URL, ...; see the README).
#
# Without a display the launcher runs under Xvfb, so the program still works, and the script says
# how to see it.
set -euo pipefail
cd "$(dirname "$0")/.."

demo=0
if [ "${1:-}" = --demo ]; then
    demo=1
    shift
fi
build_dir=${1:-build/dev}
launcher="$build_dir/gui/zididoreradezuv"
[ -x "$launcher" ] || { echo "No launcher at $launcher; build it first" >&2; exit 1; }

services_pid=""
launcher_pid=""
# Ends the launcher (when this script is stopped) and then the services.
stop_all() {
    for pid in "$launcher_pid" "$services_pid"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if [ "$demo" = 1 ]; then
    services="$build_dir/tools/kelmora_demo_services"
    client="$build_dir/tools/kelmora_demo_client"
    for program in "$services" "$client"; do
        [ -x "$program" ] || { echo "No $program; build the targets kelmora_demo_services and kelmora_demo_client" >&2; exit 1; }
    done
    # The services choose a free port and print the environment that points the launcher at them.
    exec {services_out}< <(exec "$services" --client "$client" --port 0 2>&1)
    services_pid=$!
    unset LAUNCHER_CONFIG_PATH
    while IFS= read -r -u "$services_out" line; do
        echo "$line"
        case $line in
        LAUNCHER_CONFIG_URL=* | KELMORA_*=*) export "${line?}" ;;
        esac
        [[ $line == KELMORA_GAME_WEBSITE_URL=* ]] && break
    done
    if [ -z "${LAUNCHER_CONFIG_URL:-}" ]; then
        echo "The demo services did not start" >&2
        exit 1
    fi
    export APPDATA="$PWD/$build_dir/demo/appdata"
    mkdir -p "$APPDATA"
    echo "Demo installation directory: $APPDATA/Quillmarsh (delete it to start again as a new player)"
fi

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    "$launcher" &
else
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting the launcher under Xvfb."
    echo "To see its window, run this command from a desktop session; tools/screenshot.sh shows how the"
    echo "window looks. Stop it with Ctrl+C."
    xvfb-run -a -s "-screen 0 1280x800x24" "$launcher" &
fi
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
exit "$status"
