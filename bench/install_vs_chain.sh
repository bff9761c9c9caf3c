#!/usr/bin/env bash
# A whole client installation: LauncherCore::download_and_install against the chain of
# single-purpose tools doing the same work, in the same run, from a local nginx:
#   curl -o archive  +  cp -a minimap backup  +  rm -rf old client  +  bsdtar -xf archive  (+ mv back)
#
# Run from the repository root:
#   bench/install_vs_chain.sh [ROUNDS] [SCALE_PERCENT]      (defaults: 5 rounds, 100 %)
#
# At 100 % the new client is 15,000 files and 800 MB (763 MiB), half of each file compressible,
# zipped by Info-ZIP "zip -r -6" under a top folder Kelmora-2.0/ (about 600 MB); the installed
# previous client has as many files of its own and a protected "minimap" of 5,000 files and 300 MB
# (286 MiB). Trees and archives are made deterministically by make_client_tree, once, and kept in
# $KELMORA_BENCH_CACHE (default: a folder in the temporary folder) for later runs; delete it to
# reclaim the space (about 2 GB at 100 %). Each round installs over a fresh copy of the previous
# client, the two contenders in alternating order, and checks once that both give the same
# client folder. The launcher's archive is checked against its published SHA-256, as a release
# asset's would be; the chain computes no digest.
#
# Printed: each round's seconds, the median ratio launcher / chain (the bar is 1.0), the launcher's
# phases, its CPU time and peak resident memory, and the peak memory of an installation of an
# archive with as many files and a quarter of the bytes, which must be the same: memory does not
# grow with the archive's size (it holds the archive's directory, about 1 KB per entry).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${1:-5}
scale=${2:-100}

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLAUNCHER_BUILD_GUI=OFF \
    -DLAUNCHER_WINDOWS_TESTS=OFF -DLAUNCHER_BUILD_BENCHMARKS=ON -DCMAKE_CXX_FLAGS=-Wno-error=format-truncation >/dev/null
cmake --build build/bench --target install_bench make_client_tree -j 2 >/dev/null
installer=$PWD/build/bench/bench/install_bench
make_tree=$PWD/build/bench/bench/make_client_tree

# shellcheck source=bench/install_fixture.sh
source bench/install_fixture.sh
mkdir -p "$cache"
files=$((15000 * scale / 100))
main=full-$scale
prepare "$main" "$files" $((763 * scale / 100)) $((5000 * scale / 100)) $((286 * scale / 100))
# The same number of files with a quarter of the bytes: memory must not follow the size.
small=quarter-$scale
prepare "$small" "$files" $((763 * scale / 400)) $((5000 * scale / 100)) $((286 * scale / 400))

serve_variants "$main" "$small"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }

# A fresh copy of the previous installation in $work/$1, settled on disk before the clock runs.
fresh_installation() {
    rm -rf "${work:?}/$1"
    mkdir -p "$work/$1/tmp"
    cp -a "$cache/$2/previous" "$work/$1/Quillmarsh"
    sync
}

# Prints the chain's seconds.
chain_run() {
    local variant=$1 root=$work/chain start end
    fresh_installation chain "$variant"
    start=$(now)
    curl -s --fail -o "$root/tmp/client.zip" "http://127.0.0.1:$port/client-$variant.zip"
    mkdir "$root/tmp/backup"
    cp -a "$root/Quillmarsh/client/minimap" "$root/tmp/backup/minimap"
    rm -rf "$root/Quillmarsh/client"
    mkdir "$root/Quillmarsh/client"
    bsdtar -xf "$root/tmp/client.zip" -C "$root/Quillmarsh/client" --strip-components 1
    mv "$root/tmp/backup/minimap" "$root/Quillmarsh/client/minimap"
    rm -rf "$root/tmp"
    end=$(now)
    elapsed "$start" "$end"
}

# Prints "seconds install_bench_output".
ours_run() {
    local variant=$1 root=$work/ours start end output
    fresh_installation ours "$variant"
    start=$(now)
    output=$(TMPDIR=$root/tmp LAUNCHER_CONFIG_PATH="" \
        LAUNCHER_CONFIG_URL="http://127.0.0.1:$port/config-$variant.json" "$installer" "$root/Quillmarsh")
    end=$(now)
    echo "$(elapsed "$start" "$end") $output"
}

field() { sed -E "s/.*$1=([0-9.]+).*/\1/"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-5s %9s %9s %7s  %s\n' round chain_s ours_s ratio "launcher phases (s)"
ratios="" chain_times="" our_times="" rss_large=0 cpu_best=""
for round in $(seq "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
        chain_s=$(chain_run "$main")
        ours=$(ours_run "$main")
    else
        ours=$(ours_run "$main")
        chain_s=$(chain_run "$main")
    fi
    ours_s=${ours%% *}
    if [ "$round" -eq 1 ]; then
        # Both must leave the same client: the launcher adds version.txt, nothing else differs.
        diff -r -q -x version.txt "$work/chain/Quillmarsh/client" "$work/ours/Quillmarsh/client" >/dev/null ||
            { echo "the launcher and the chain installed different clients" >&2; exit 1; }
    fi
    ratio=$(awk -v a="$ours_s" -v b="$chain_s" 'BEGIN { printf "%.3f", a / b }')
    ratios+="$ratio"$'\n'
    chain_times+="$chain_s"$'\n'
    our_times+="$ours_s"$'\n'
    rss=$(echo "$ours" | field peak_rss_kib)
    [ "$rss" -gt "$rss_large" ] && rss_large=$rss
    cpu_best+="$(echo "$ours" | field cpu_seconds)"$'\n'
    phases=$(echo "$ours" | sed -E 's/.*cpu_seconds=[0-9.]+ //')
    printf '%-5s %9s %9s %7s  %s\n' "$round" "$chain_s" "$ours_s" "$ratio" "$phases"
done
rss_small=$(ours_run "$small" | field peak_rss_kib)

echo "median ratio launcher / chain: $(printf '%s' "$ratios" | median)  (bar: 1.0)"
echo "median seconds: chain $(printf '%s' "$chain_times" | median), launcher $(printf '%s' "$our_times" | median);" \
    "launcher CPU seconds (least): $(printf '%s' "$cpu_best" | sort -g | head -1)"
echo "launcher peak resident memory: ${rss_large} KiB; ${rss_small} KiB with the same files and a quarter of the bytes"
echo "(archives of $(stat -c %s "$cache/$main/www/client.zip") and $(stat -c %s "$cache/$small/www/client.zip") bytes," \
    "$files files each; load: $(cut -d' ' -f1-3 /proc/loadavg))"
