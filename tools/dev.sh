#!/usr/bin/env bash
# Sets up a Debian 12 machine for the launcher, then builds and runs it or its tests.
#   tools/dev.sh run    build the launcher optimised (build/run) and start it against local demo
#                       services (a demo client to install, a login service, minimap packs); installs
#                       only what building and running them needs
#   tools/dev.sh test   build every suite once under the address and undefined-behaviour sanitizers
#                       (build/asan) and run it with the format, clang-tidy and floors checks and the
#                       Windows suites under Wine; then each fuzz harness for a short time and the
#                       core's tests under the thread sanitizer (KELMORA_SKIP_SANITIZERS=1 skips these
#                       two passes); and the optimised build of `run`
#   tools/dev.sh windows
#                       build the packaged Windows launcher with mingw-w64 into build/windows/:
#                       zididoreradezuv.exe, its installer (*-setup.exe) and its portable ZIP
#                       (*-portable.zip), signed when a certificate is given (tools/sign-windows.sh)
#   tools/dev.sh build PRESET...
#                       configure and build the given presets (CMakePresets.json), nothing installed
# All compile through ccache (cmake/CompilerCache.cmake): a second clone, or a second run after a
# small change, compiles only what changed.
set -euo pipefail
self=$(readlink -f "$0")
cd "$(dirname "$self")/.."

# What building and running the launcher and its demo needs.
run_packages=(
    cmake ninja-build g++ pkg-config ca-certificates ccache mold
    qt6-base-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libre2-dev libssl-dev
    libcpp-httplib-dev xvfb xauth
)
# And what the test command needs besides.
test_packages=(
    "${run_packages[@]}"
    libgtest-dev libgmock-dev googletest libbenchmark-dev clang-format clang-tidy clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev unicode-data python3 python3-six perl xz-utils
    xcompmgr x11-xserver-utils x11-utils xdotool imagemagick fonts-noto-color-emoji nsis osslsigncode qt6-base-dev-tools
    zip libarchive-tools curl nginx openssl dpkg-dev file
)

# What building the Windows launcher needs: the cross compiler, Qt's code generators, NSIS, and
# what building the Windows libraries from Debian's sources needs when their packed prefixes are of
# another version of their scripts.
windows_packages=(
    cmake ninja-build ca-certificates ccache g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
    qt6-base-dev qt6-base-dev-tools nsis osslsigncode python3 xz-utils dpkg-dev perl unicode-data
    googletest nlohmann-json3-dev
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

build() {
    local preset=$1
    shift
    cmake --preset "$preset" >/dev/null || return
    cmake --build --preset "$preset" "$@"
}

# Runs a step and says how long it took. Its status is the step's own, also where a caller tests
# it (there `set -e` does not apply inside the function, and the echo of the time would answer).
step() {
    local started=$SECONDS status=0
    "$@" || status=$?
    echo "dev.sh: '$*' took $((SECONDS - started)) s" >&2
    return "$status"
}

case "${1:-}" in
run)
    install_packages "${run_packages[@]}"
    step build run
    exec tools/run-launcher.sh --demo build/run
    ;;
test)
    install_packages "${test_packages[@]}"
    started=$SECONDS
    step build asan
    # The other builds run beside the native suites, at a lower priority, on what the tests leave
    # of the processors (they wait on servers, Wine and each other): the fuzz harnesses and the
    # core's tests under the thread sanitizer, each preset building only what it runs, and the
    # optimised build of `run`, whose optimiser warns about code that the sanitized build compiles
    # without a word (-Werror makes that a failure to build).
    presets=(fuzz tsan run)
    [ "${KELMORA_SKIP_SANITIZERS:-}" != 1 ] || presets=(run)
    builds_log=$(mktemp)
    nice -n 10 "$self" build "${presets[@]}" >"$builds_log" 2>&1 &
    builds=$!
    trap 'kill "$builds" 2>/dev/null || true; rm -f "$builds_log"' EXIT
    tests_status=0
    step ctest --preset asan -j "$(nproc)" || tests_status=$?
    builds_status=0
    wait "$builds" || builds_status=$?
    cat "$builds_log"
    [ "$tests_status" -eq 0 ] || exit "$tests_status"
    [ "$builds_status" -eq 0 ] || exit "$builds_status"
    if [ "${KELMORA_SKIP_SANITIZERS:-}" != 1 ]; then
        # Each fuzz harness for a few seconds from its seed corpus (tests/fuzz).
        step ctest --preset fuzz -j "$(nproc)"
        step ctest --preset tsan -j "$(nproc)"
    fi
    echo "dev.sh: the test command took $((SECONDS - started)) s"
    ccache --show-stats 2>/dev/null | grep -E "Hits|Misses|Cache size" || true
    ;;
windows)
    install_packages "${windows_packages[@]}"
    started=$SECONDS
    deps=$(step tools/windows-deps.sh prefix)
    qt=$(step tools/windows-qt.sh prefix)
    cmake --preset windows -DKELMORA_WINDOWS_PREFIX="$deps" -DKELMORA_WINDOWS_QT="$qt" >/dev/null
    step cmake --build --preset windows --target kelmora_launcher windows_packages
    rm -f build/windows/*-setup.exe build/windows/*-portable.zip
    cp build/windows/build/gui/zididoreradezuv.exe build/windows/build/packages/*-setup.exe \
        build/windows/build/packages/*-portable.zip build/windows/
    echo "dev.sh: the Windows launcher took $((SECONDS - started)) s:"
    ls -l build/windows/zididoreradezuv.exe build/windows/*-setup.exe build/windows/*-portable.zip
    ;;
build)
    shift
    for preset in "$@"; do
        step build "$preset"
    done
    ;;
*)
    echo "usage: $0 run|test|windows|build PRESET..." >&2
    exit 2
    ;;
esac
