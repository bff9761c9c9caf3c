#!/usr/bin/env bash
# Download throughput and memory: GitHubDownloader::download_file against the curl command line,
# in the same run, from a local nginx over HTTP and HTTPS.
#
# Run from the repository root:
#   bench/download_vs_curl.sh [SIZE_MIB] [ROUNDS]        (defaults: 1024 MiB, 5 rounds)
# Further variants of download_file, each a set of download_file_bench options, separated by ";":
#   VARIANTS="--receive-buffer 16384;--write-buffer 0" bench/download_vs_curl.sh
#
# It builds build/bench (Release, no tests, no GUI), starts nginx on free loopback ports from a
# configuration in a temporary folder (never as a system service), serves a SIZE_MIB file and a
# small one, and downloads the large one ROUNDS times with each client in turn, into a file in the
# temporary folder ("file") and into /dev/null ("null", the network side alone). It prints the
# best throughput of each client, the median of the per-round ratios download_file / curl, the CPU
# time of each client, and the peak resident memory of download_file for the large and the small
# file, which must not grow with the file's size.
# The row "sha256" also computes the SHA-256 of the written bytes, as the installer asks for; the
# row "sha256 --resumable" downloads as the installer does, into a partial download that could
# resume after a break (file rows only): on an unbroken download it must cost nothing measurable
# beside "sha256".
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
rounds=${2:-5}
small_mib=16
IFS=';' read -r -a variants <<<"default;--sha256;--sha256 --resumable${VARIANTS:+;$VARIANTS}"

# GCC 12 reports a possible snprintf truncation in clock.cpp only when optimising; it stays a
# warning in this build.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DLAUNCHER_BUILD_GUI=OFF \
    -DLAUNCHER_WINDOWS_TESTS=OFF -DLAUNCHER_BUILD_BENCHMARKS=ON -DCMAKE_CXX_FLAGS=-Wno-error=format-truncation >/dev/null
cmake --build build/bench --target download_file_bench -j 2 >/dev/null
program=build/bench/bench/download_file_bench

# shellcheck source=bench/local_nginx.sh
source bench/local_nginx.sh
start_work kelmora-bench
http_port=$(free_port)
https_port=$(free_port)
while [ "$https_port" = "$http_port" ]; do https_port=$(free_port); done

mkdir -p "$work/www" "$work/logs" "$work/out"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/large.bin"
head -c "$((small_mib * 1024 * 1024))" /dev/urandom >"$work/www/small.bin"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
start_nginx "listen 127.0.0.1:$http_port; listen 127.0.0.1:$https_port ssl;
        ssl_certificate $work/cert.pem; ssl_certificate_key $work/key.pem;" "http://127.0.0.1:$http_port/small.bin"

output_for() {
    if [ "$1" = null ]; then echo /dev/null; else echo "$work/out/$2.bin"; fi
}

# Prints "MB/s cpu_seconds" of one curl download (cpu: user + system time of the process).
curl_run() {
    local url=$1 output timing speed
    output=$(output_for "$2" curl)
    timing=$(mktemp "$work/timing.XXXXXX")
    speed=$( { TIMEFORMAT='%3U %3S'; time curl -s --fail --cacert "$work/cert.pem" -o "$output" \
        -w '%{speed_download}' "$url"; } 2>"$timing")
    awk -v s="$speed" '{ printf "%.1f %.3f\n", s / 1e6, $1 + $2 }' "$timing"
    rm -f "$timing" "$work/out/curl.bin"
}

# Prints "MB/s cpu_seconds peak_rss_kib" of one download_file download.
ours_run() {
    local url=$1 output
    output=$(output_for "$2" ours)
    shift 2
    "$program" "$url" "$output" --ca-file "$work/cert.pem" "$@" |
        sed -E 's/.*mb_per_s=([0-9.]+) peak_rss_kib=([0-9]+) cpu_seconds=([0-9.]+).*/\1 \3 \2/'
    rm -f "$work/out/ours.bin"
}

largest() { sort -g | tail -1; }
smallest() { sort -g | head -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The machine may be shared: each round runs both clients back to back, and the median of the
# per-round ratios is the figure that load disturbs least. CPU seconds are the least of the rounds.
printf '%-6s %-5s %-24s %9s %9s %11s %9s %9s %9s %9s\n' scheme sink variant curl_MB/s ours_MB/s median_ratio \
    curl_cpu ours_cpu rss_large rss_small
for scheme in http https; do
    port=$http_port
    [ "$scheme" = https ] && port=$https_port
    for sink in file null; do
        for variant in "${variants[@]}"; do
            # A partial download needs a folder of its own: not /dev.
            [ "$sink" = null ] && [[ "$variant" == *--resumable* ]] && continue
            extra=()
            [ "$variant" != default ] && read -r -a extra <<<"$variant"
            curl_speeds="" our_speeds="" ratios="" curl_cpus="" our_cpus=""
            rss_large=0
            for _ in $(seq "$rounds"); do
                read -r curl_speed curl_cpu < <(curl_run "$scheme://127.0.0.1:$port/large.bin" "$sink")
                read -r our_speed our_cpu rss < <(ours_run "$scheme://127.0.0.1:$port/large.bin" "$sink" "${extra[@]}")
                curl_speeds+="$curl_speed"$'\n'
                our_speeds+="$our_speed"$'\n'
                curl_cpus+="$curl_cpu"$'\n'
                our_cpus+="$our_cpu"$'\n'
                ratios+="$(awk -v a="$our_speed" -v b="$curl_speed" 'BEGIN { printf "%.3f", a / b }')"$'\n'
                [ "$rss" -gt "$rss_large" ] && rss_large=$rss
            done
            read -r _ _ rss_small < <(ours_run "$scheme://127.0.0.1:$port/small.bin" "$sink" "${extra[@]}")
            printf '%-6s %-5s %-24s %9s %9s %11s %9s %9s %9s %9s\n' "$scheme" "$sink" "${variant#--}" \
                "$(printf '%s' "$curl_speeds" | largest)" "$(printf '%s' "$our_speeds" | largest)" \
                "$(printf '%s' "$ratios" | median)" "$(printf '%s' "$curl_cpus" | smallest)" \
                "$(printf '%s' "$our_cpus" | smallest)" "$rss_large" "$rss_small"
        done
    done
done
echo "($size_mib MiB and $small_mib MiB files, $rounds rounds; MB/s the best round, MB = 10^6 bytes; cpu in seconds;"
echo " rss: peak resident KiB of download_file for the large and the small file; load: $(cut -d' ' -f1-3 /proc/loadavg))"
