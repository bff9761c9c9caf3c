#!/bin/sh
# Builds the Debian package from a build folder, unpacks it into a scratch root (dpkg -x) and runs
# both programs from there: kelmora --help, and the window program offscreen until its first
# frame is due (the start-up probe quits it then).
#   tests/package/check_package.sh BUILD_DIR
set -eu
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd "$build" && cpack -G DEB -B "$scratch/out" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$scratch/cpack.log" 2>&1) ||
    { cat "$scratch/cpack.log" >&2; exit 1; }
deb=$(ls "$scratch"/out/*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for library in libcurl4 libqt6widgets6; do
    case $depends in
    *"$library"*) ;;
    *) echo "the package does not depend on $library: $depends" >&2; exit 1 ;;
    esac
done

dpkg -x "$deb" "$scratch/root"
for file in usr/bin/kelmora usr/bin/zididoreradezuv usr/share/applications/kelmora-launcher.desktop \
    usr/share/icons/hicolor/256x256/apps/kelmora-launcher.png; do
    [ -e "$scratch/root/$file" ] || { echo "the package lacks /$file" >&2; exit 1; }
done

"$scratch/root/usr/bin/kelmora" --help | grep -q "^Usage: kelmora" ||
    { echo "kelmora --help from the package printed no usage" >&2; exit 1; }

mkdir "$scratch/appdata"
output=$(APPDATA="$scratch/appdata" LAUNCHER_CONFIG_PATH="$scratch/no-config.json" QT_QPA_PLATFORM=offscreen \
    KELMORA_STARTUP_PROBE=1 TMPDIR="$scratch" timeout 300 "$scratch/root/usr/bin/zididoreradezuv")
case $output in
*"startup-probe "*) ;;
*) echo "the window program from the package did not show its window: $output" >&2; exit 1 ;;
esac
echo "The package installs kelmora and the window program, which run from it (depends: $depends)"
