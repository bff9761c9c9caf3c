#!/usr/bin/env bash
# Sets up a Debian 12 machine for the launcher, then builds and runs it or its tests.
#   tools/dev.sh run    build and start the launcher against local demo services (a demo client to
#                       install, a login service, minimap packs)
#   tools/dev.sh test   build and run the whole test suite, then again under the address and
#                       undefined-behaviour sanitizers, then the fuzz harnesses for a short time each
#                       and the core's tests under the thread sanitizer (KELMORA_SKIP_SANITIZERS=1
#                       skips these three passes)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    cmake ninja-build g++ pkg-config ca-certificates
    qt6-base-dev libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libre2-dev libssl-dev
    libcpp-httplib-dev libgtest-dev libgmock-dev googletest libbenchmark-dev clang-format clang-tidy
    clang libclang-rt-14-dev
    g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev unicode-data python3 python3-six perl xz-utils
    xvfb xauth xcompmgr x11-xserver-utils imagemagick fonts-noto-color-emoji
    zip libarchive-tools curl nginx openssl dpkg-dev file
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
    local missing=()
    for package in "${packages[@]}"; do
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
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" "$@"
}

case "${1:-}" in
run)
    install_packages
    build dev --target zididoreradezuv kelmora_demo_client kelmora_demo_services
    exec tools/run-launcher.sh --demo build/dev
    ;;
test)
    install_packages
    build dev
    ctest --preset dev -j "$(nproc)"
    if [ "${KELMORA_SKIP_SANITIZERS:-}" != 1 ]; then
        build asan
        ctest --preset asan -j "$(nproc)"
        # The fuzz harnesses, each for a few seconds from its seed corpus (tests/fuzz), and the
        # core's tests under the thread sanitizer: each preset builds only what it runs.
        build fuzz
        ctest --preset fuzz -j "$(nproc)"
        build tsan
        ctest --preset tsan -j "$(nproc)"
    fi
    ;;
*)
    echo "usage: $0 run|test" >&2
    exit 2
    ;;
esac
