#!/usr/bin/env bash
# Starts the built launcher from a build folder (default build/run, as tools/dev.sh run builds it).
#   tools/run-launcher.sh [--demo] [build-folder]
#
# With --demo it first starts the demo services (a configuration, the demo client archive, the
# login service and the minimap packs on 127.0.0.1) and points the launcher at them through the
# environment, with APPDATA in <build-folder>/demo/appdata: a first start installs the demo client
# there. Delete that folder to start again as a new player. The services also publish the build's
# own launcher as a signed newer release (2.0.1), once per run: the packaged launcher of
# build/release installs it, ends, and the update starts it again, this time finding no newer
# release. The launcher runs from a copy in <build-folder>/demo/launcher, made afresh at every
# run, so the update replaces that copy and never the build's own executable. The services stay
# until the launcher and what it started (the launcher its update restarted, a demo client) have
# ended; stopping this script (Ctrl+C) ends them all.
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
build_dir=${1:-build/run}
launcher="$build_dir/gui/zididoreradezuv"
[ -x "$launcher" ] || { echo "No launcher at $launcher; build it first" >&2; exit 1; }
chain_lock=""

services_pid=""
launcher_pid=""
# Ends the launcher (when this script is stopped), whatever it started, and then the services.
stop_all() {
    if [ -n "$launcher_pid" ] && kill -0 "$launcher_pid" 2>/dev/null; then
        # The launcher's whole process group (see setsid below).
        kill -- "-$launcher_pid" 2>/dev/null || kill "$launcher_pid" 2>/dev/null || true
        wait "$launcher_pid" 2>/dev/null || true
    fi
    # What else holds the demo's lock: a launcher that the self-update restarted (in a session of
    # its own), a demo client.
    if [ -n "$chain_lock" ] && [ -e "$chain_lock" ]; then
        local lock fd holder
        lock=$(realpath "$chain_lock")
        for fd in /proc/[0-9]*/fd/*; do
            if [ "$(readlink "$fd" 2>/dev/null)" = "$lock" ]; then
                holder=${fd#/proc/}
                kill "${holder%%/*}" 2>/dev/null || true
            fi
        done
    fi
    if [ -n "$services_pid" ] && kill -0 "$services_pid" 2>/dev/null; then
        kill "$services_pid" 2>/dev/null || true
        wait "$services_pid" 2>/dev/null || true
    fi
}
trap stop_all EXIT
trap 'exit 130' INT TERM

if [ "$demo" = 1 ]; then
    services="$build_dir/tools/kelmora_demo_services"
    client="$build_dir/tools/kelmora_demo_client"
    for program in "$services" "$client"; do
        [ -x "$program" ] || { echo "No $program; build the targets kelmora_demo_services and kelmora_demo_client" >&2; exit 1; }
    done
    # The launcher runs from a copy that its self-update replaces; one rename, in case a launcher
    # of an earlier run still runs from the old copy.
    mkdir -p "$build_dir/demo/launcher"
    cp "$launcher" "$build_dir/demo/launcher/zididoreradezuv.new"
    mv -f "$build_dir/demo/launcher/zididoreradezuv.new" "$build_dir/demo/launcher/zididoreradezuv"
    published=$launcher
    launcher="$build_dir/demo/launcher/zididoreradezuv"
    chain_lock="$build_dir/demo/launcher.lock"
    # The services choose a free port and print the environment that points the launcher at them.
    # They publish the build's launcher as 2.0.1 until it has been downloaded once.
    exec {services_out}< <(exec "$services" --client "$client" --port 0 \
        --launcher "$published" --launcher-version 2.0.1 --launcher-once 2>&1)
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

# In the demo the launcher runs holding a shared lock (flock) on a file of the demo folder; every
# process it starts inherits it, the self-update's script and the launcher that script starts
# included. Once the first launcher has ended, taking the lock exclusively waits for the last of
# them, so the services (and Xvfb) stay while a restarted launcher runs. The exit status is the
# first launcher's.
run=("$launcher")
if [ -n "$chain_lock" ]; then
    run=(bash -c 'flock -s "$1" "$2"; status=$?; flock "$1" true; exit "$status"' launcher "$chain_lock" "$launcher")
fi
# A session of its own, so that stopping this script ends the launcher and what runs with it.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
    setsid "${run[@]}" &
else
    echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): starting the launcher under Xvfb."
    echo "To see its window, run this command from a desktop session; tools/screenshot.sh shows how the"
    echo "window looks. Stop it with Ctrl+C."
    setsid xvfb-run -a -s "-screen 0 1280x800x24" "${run[@]}" &
fi
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=""
exit "$status"
