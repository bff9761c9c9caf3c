# Shared by the scripts that build static Windows libraries from Debian's own sources
# (tools/windows-deps.sh, tools/windows-qt.sh); sourced, never run. A script sets
#   name        its name, which names its archive (tools/NAME.tar.xz, tools/NAME.key) and its
#               cache (build/NAME/KEY)
#   script      its own path
# and defines build_prefix FOLDER WORK, then calls prefix_main "$@".
#
# A prefix is kept in build/NAME/KEY, where KEY is the SHA-256 of the script's content and this
# file's (its first 16 hex digits): a change to either makes a new prefix, an unchanged one is
# reused. The machine needs no deb-src entries: the sources come from the system's own "deb"
# entries for bookworm, in a private apt state of its own. KELMORA_JOBS sets the parallel jobs
# (default: the processors).

root=$(cd "$(dirname "$script")/.." && pwd)
key=$(cat "$script" "${BASH_SOURCE[0]}" | sha256sum | cut -c1-16)
cache="$root/build/$name"
archive="$root/tools/$name.tar.xz"
archive_key="$root/tools/$name.key"
jobs=${KELMORA_JOBS:-$(nproc)}
host=x86_64-w64-mingw32

log() { echo "$name: $*" >&2; }

# --- Debian's sources -------------------------------------------------------------------------

# A private apt state whose only entries are deb-src twins of the system's bookworm "deb" entries
# (one-line and deb822 files alike), so the system's own configuration is left alone.
setup_apt() {
    local apt=$1
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    : >"$apt/sources.list"
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$file" ] || continue
        sed -n -E 's/^[[:space:]]*deb[[:space:]]+(.*bookworm.*)$/deb-src \1/p' "$file" >>"$apt/sources.list"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [ -f "$file" ] || continue
        # Each stanza with a "deb" type and a bookworm suite, its type made "deb-src".
        awk 'function flush() { if (stanza != "" && deb && bookworm) print stanza "\n"; stanza = ""; deb = 0; bookworm = 0 }
             /^[[:space:]]*$/ { flush(); next }
             /^#/ { next }
             /^Types:/ { if ($0 ~ /[[:space:]]deb([[:space:]]|$)/) deb = 1; $0 = "Types: deb-src" }
             /^Suites:/ { if ($0 ~ /bookworm/) bookworm = 1 }
             /^Enabled:[[:space:]]*no/ { deb = 0 }
             { stanza = stanza (stanza == "" ? "" : "\n") $0 }
             END { flush() }' "$file" >"$apt/sources.list.d/$(basename "$file")"
    done
    if ! grep -qs . "$apt/sources.list" "$apt"/sources.list.d/*.sources; then
        log "no Debian bookworm entries in /etc/apt to take source packages from"
        exit 1
    fi
}

# apt-get or apt-cache over the private state.
apt_in() {
    local tool=$1 apt=$2
    shift 2
    "$tool" -q -o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/sources.list.d" \
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o Dir::State::Status=/var/lib/dpkg/status \
        -o APT::Sandbox::User="$(id -un)" "$@"
}

# The versions of a source package that the source entries list, newest first; the version the
# native build's binary package came from (when it is installed) comes first, so both builds use
# the same code where the archive still has it.
source_versions() {
    local work=$1 package=$2 native=$3
    local versions=() version sorted=() i
    if [ -n "$native" ]; then
        dpkg-query -W -f='${source:Version}\n' "$native" 2>/dev/null || true
    fi
    while read -r version; do
        for ((i = 0; i < ${#sorted[@]}; i++)); do
            if dpkg --compare-versions "$version" gt "${sorted[i]}"; then break; fi
        done
        sorted=("${sorted[@]:0:i}" "$version" "${sorted[@]:i}")
    done < <(apt_in apt-cache "$work/apt" showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p' | sort -u)
    printf '%s\n' "${sorted[@]}"
}

# Unpacks a Debian source package (with Debian's patches) into work/src/NAME and prints that
# folder. The first version that downloads whole is taken: a mirror may list a version whose
# files it no longer (or does not yet) hold.
fetch_source() {
    local work=$1 package=$2 native=${3:-}
    local into="$work/src/$package"
    if [ ! -d "$into" ]; then
        local version download="$work/download/$package"
        while read -r version; do
            [ -n "$version" ] || continue
            rm -rf "$download"
            mkdir -p "$download"
            if (cd "$download" && apt_in apt-get "$work/apt" source --download-only "$package=$version" >&2); then
                (cd "$download" && dpkg-source -x ./*.dsc unpacked >&2)
                mkdir -p "$work/src"
                mv "$download/unpacked" "$into"
                echo "$package $version" >>"$work/versions"
                break
            fi
            log "$package $version could not be downloaded; trying an older one"
        done < <(source_versions "$work" "$package" "$native" | awk '!seen[$0]++')
        if [ ! -d "$into" ]; then
            log "no source of $package could be downloaded"
            exit 1
        fi
    fi
    echo "$into"
}

# --- Building ---------------------------------------------------------------------------------

cmake_cross() {
    local source=$1 build=$2 prefix=$3
    shift 3
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
        -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=x86_64 \
        -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix \
        -DCMAKE_RC_COMPILER=$host-windres \
        -DCMAKE_FIND_ROOT_PATH="$prefix;/usr/$host" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
        -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="-ffile-prefix-map=$source=." -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$source=." \
        -DBUILD_SHARED_LIBS=OFF "$@" >&2
    nice -n 10 cmake --build "$build" -j "$jobs" >&2
    cmake --install "$build" >&2
}

# Builds a new prefix into FOLDER: the script's build_prefix over a work folder that goes
# afterwards, then the checks that it names no folder of this machine.
make_prefix() {
    local prefix=$1
    local work="$cache/work-$key"
    rm -rf "$prefix" "$work"
    mkdir -p "$prefix" "$work"
    prefix=$(cd "$prefix" && pwd)
    log "building from Debian's sources in $work"
    setup_apt "$work/apt"
    apt_in apt-get "$work/apt" update >&2
    build_prefix "$prefix" "$work"
    if grep -rlI -e "$prefix" -e "$work" "$prefix" >&2; then
        log "these files name the folders they were built in"
        exit 1
    fi
    rm -rf "$work"
}

# The prefix for this script's key, made when missing. Others waiting on the same key take it
# once it is there (the lock is per key).
ready_prefix() {
    local target="$cache/$key"
    mkdir -p "$cache"
    exec 9>"$cache/$key.lock"
    flock 9
    if [ ! -f "$target/KEY" ]; then
        rm -rf "$target"
        if [ -f "$archive" ] && [ "$(cat "$archive_key" 2>/dev/null)" = "$key" ]; then
            log "unpacking $archive"
            mkdir -p "$target.partial"
            tar -xJf "$archive" -C "$target.partial"
            rm -rf "$target"
            mv "$target.partial" "$target"
        else
            [ -f "$archive" ] && log "$archive was packed by another version of this script: building"
            make_prefix "$target"
        fi
        echo "$key" >"$target/KEY"
    fi
    echo "$target"
}

prefix_main() {
    case "${1:-}" in
    path)
        echo "$cache/$key"
        ;;
    prefix)
        ready_prefix
        ;;
    build)
        folder=${2:-"$cache/$key"}
        make_prefix "$folder"
        echo "$key" >"$folder/KEY"
        ;;
    pack)
        folder="$cache/pack-$key"
        make_prefix "$folder"
        echo "$key" >"$folder/KEY"
        # The same bytes for the same files: names sorted, no owners or times of this machine.
        tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 -C "$folder" -cf - . | xz -9e -T1 >"$archive"
        echo "$key" >"$archive_key"
        rm -rf "$folder"
        log "wrote $archive ($(stat -c %s "$archive") bytes), key $key"
        ;;
    *)
        echo "usage: $0 path|prefix|build [FOLDER]|pack" >&2
        exit 2
        ;;
    esac
}
