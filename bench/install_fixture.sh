# Shared by the installation benchmarks (sourced): the cached archives and previous installations,
# a work folder removed on exit (bench/local_nginx.sh), and a local nginx serving the archives with
# their configurations.
# The caller sets make_tree (the make_client_tree program) before calling prepare.

cache=${KELMORA_BENCH_CACHE:-${TMPDIR:-/tmp}/kelmora-install-bench}
# shellcheck source=bench/local_nginx.sh
source bench/local_nginx.sh
start_work kelmora-install-run

# Makes (once) the archive and the previous installation of one variant in $cache/$1: files and
# MiB of the new client (the previous one has as many of its own), then of the minimap.
prepare() {
    local name=$1 files=$2 mib=$3 minimap_files=$4 minimap_mib=$5 dir=$cache/$1
    [ -f "$dir/ready" ] && return
    rm -rf "$dir"
    mkdir -p "$dir/new/Kelmora-2.0" "$dir/www" "$dir/previous/client"
    "$make_tree" "$dir/new/Kelmora-2.0" "$files" "$mib" 2
    (cd "$dir/new" && zip -r -6 -q "$dir/www/client.zip" Kelmora-2.0)
    rm -rf "$dir/new"
    "$make_tree" "$dir/previous/client" "$files" "$mib" 1
    "$make_tree" "$dir/previous/client/minimap" "$minimap_files" "$minimap_mib" 3
    printf '1.0' >"$dir/previous/client/version.txt"
    printf '{"last_version": "1.0"}' >"$dir/previous/launcher_config.json"
    sha256sum "$dir/www/client.zip" | cut -d' ' -f1 >"$dir/sha256"
    # nginx's workers drop root rights: they must be able to read what they serve.
    chmod -R a+rX "$dir/www"
    chmod a+x "$cache" "$dir"
    touch "$dir/ready"
}

# Serves each named variant's archive as /client-<variant>.zip and a configuration linking it, with
# its SHA-256, as /config-<variant>.json from a local nginx on a free port; sets port.
serve_variants() {
    port=$(free_port)
    mkdir -p "$work/logs" "$work/www"
    for variant in "$@"; do
        ln -s "$cache/$variant/www/client.zip" "$work/www/client-$variant.zip"
        printf '{"download_link": "http://127.0.0.1:%s/client-%s.zip", "version": "2.0", "sha256": "%s"}' \
            "$port" "$variant" "$(cat "$cache/$variant/sha256")" >"$work/www/config-$variant.json"
    done
    start_nginx "listen 127.0.0.1:$port;" "http://127.0.0.1:$port/config-$1.json"
}
