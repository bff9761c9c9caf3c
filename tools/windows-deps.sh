#!/usr/bin/env bash
# The libraries the core and its tests need on Windows, built as static mingw-w64 libraries from
# Debian 12's own sources (over the zlib of Debian's libz-mingw-w64-dev): libzip (Windows' bcrypt
# for its encryption), RE2, curl (Schannel: the system's TLS), OpenSSL 3 (digests and signatures;
# the tests' HTTPS servers), GoogleTest (Debian's googletest sources), the whole cpp-httplib header
# and nlohmann/json (the native package's headers). The result is an install prefix with CMake
# packages, which cmake/mingw-w64.cmake searches when KELMORA_WINDOWS_PREFIX names it.
#
#   tools/windows-deps.sh path            prints the folder the prefix for this script is kept in
#   tools/windows-deps.sh prefix          prints the folder of a ready prefix, making it first when
#                                         needed: from tools/windows-deps.tar.xz when that was packed
#                                         by this very script (tools/windows-deps.key holds its
#                                         key), else from the sources
#   tools/windows-deps.sh build [FOLDER]  builds a prefix from the sources into FOLDER (default: a
#                                         fresh folder under build/windows-deps)
#   tools/windows-deps.sh pack            builds a prefix from the sources and writes it to
#                                         tools/windows-deps.tar.xz, with its key
#
# A prefix is kept in build/windows-deps/KEY, where KEY is the SHA-256 of this script's content (its
# first 16 hex digits): a change to the script makes a new prefix, an unchanged one is reused. The
# machine needs no deb-src entries: the script makes them from the system's own "deb" entries for
# bookworm, in a private apt state of its own. KELMORA_JOBS sets the parallel jobs (default: the
# processors).
set -euo pipefail
shopt -s inherit_errexit

script=$(readlink -f "$0")
root=$(cd "$(dirname "$script")/.." && pwd)
key=$(sha256sum "$script" | cut -c1-16)
cache="$root/build/windows-deps"
archive="$root/tools/windows-deps.tar.xz"
archive_key="$root/tools/windows-deps.key"
jobs=${KELMORA_JOBS:-$(nproc)}
host=x86_64-w64-mingw32

log() { echo "windows-deps: $*" >&2; }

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

build_openssl() {
    # Only the two static libraries and the headers are taken, so OpenSSL keeps its own default
    # folders for Windows and no path of the building machine ends up in the libraries.
    local work=$1 prefix=$2
    local source
    source=$(fetch_source "$work" openssl libssl-dev)
    (
        cd "$source"
        ./Configure mingw64 no-shared no-tests no-module no-legacy no-engine no-dso \
            CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres >&2
        nice -n 10 make -j "$jobs" build_libs >&2
    )
    mkdir -p "$prefix/include" "$prefix/lib"
    cp -r "$source/include/openssl" "$prefix/include/"
    cp "$source/libcrypto.a" "$source/libssl.a" "$prefix/lib/"
}

build_libzip() {
    local work=$1 prefix=$2
    local source
    source=$(fetch_source "$work" libzip libzip-dev)
    cmake_cross "$source" "$work/build/libzip" "$prefix" \
        -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
        -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
    # Its CMake package leaves out what users of the static library need (its own comment says so).
    cat >>"$prefix/lib/cmake/libzip/libzip-config.cmake" <<'CMAKE'

# The static library: its users need zlib, and ZIP_STATIC so that zip.h does not declare its
# functions as imported from a DLL.
include(CMakeFindDependencyMacro)
find_dependency(ZLIB)
set_property(TARGET libzip::zip APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS ZIP_STATIC)
CMAKE
}

build_re2() {
    local work=$1 prefix=$2
    local source
    source=$(fetch_source "$work" re2 libre2-dev)
    # Debian drops the three generated Unicode tables from its source and makes them again from
    # the unicode-data package's files (its scripts read /usr/share/unicode), as its own build does.
    (
        cd "$source"
        /usr/bin/python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
        /usr/bin/python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
        perl re2/make_perl_groups.pl >re2/perl_groups.cc
    )
    cmake_cross "$source" "$work/build/re2" "$prefix" -DRE2_BUILD_TESTING=OFF
}

build_curl() {
    local work=$1 prefix=$2
    local source
    source=$(fetch_source "$work" curl libcurl4-openssl-dev)
    cmake_cross "$source" "$work/build/curl" "$prefix" \
        -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
        -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_DISABLE_LDAP=ON \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DZLIB_USE_STATIC_LIBS=ON
}

build_googletest() {
    # Debian's googletest package ships its sources in /usr/src/googletest (the same version as
    # the native libgtest-dev).
    local work=$1 prefix=$2
    cmake_cross /usr/src/googletest "$work/build/googletest" "$prefix" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_httplib() {
    # Debian's installed header declares only (its library holds the code); the source package's
    # header is the whole library. Installed with its CMake package, without Brotli.
    local work=$1 prefix=$2
    local source
    source=$(fetch_source "$work" cpp-httplib libcpp-httplib-dev)
    cmake_cross "$source" "$work/build/cpp-httplib" "$prefix" \
        -DHTTPLIB_COMPILE=OFF -DHTTPLIB_REQUIRE_OPENSSL=ON -DHTTPLIB_REQUIRE_ZLIB=ON \
        -DHTTPLIB_USE_BROTLI_IF_AVAILABLE=OFF -DOPENSSL_USE_STATIC_LIBS=ON -DZLIB_USE_STATIC_LIBS=ON
}

build_nlohmann_json() {
    # Header-only: the native package's headers and CMake package.
    local prefix=$1
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
}

# Builds everything into a new prefix folder.
build_prefix() {
    local prefix=$1
    local work="$cache/work-$key"
    rm -rf "$prefix" "$work"
    mkdir -p "$prefix" "$work"
    prefix=$(cd "$prefix" && pwd)
    log "building the Windows libraries from Debian's sources in $work"
    setup_apt "$work/apt"
    apt_in apt-get "$work/apt" update >&2
    build_nlohmann_json "$prefix"
    build_openssl "$work" "$prefix"
    build_libzip "$work" "$prefix"
    build_re2 "$work" "$prefix"
    build_curl "$work" "$prefix"
    build_googletest "$work" "$prefix"
    build_httplib "$work" "$prefix"
    # Libraries, headers and CMake packages only (curl-config, pkg-config files and manuals name
    # this machine's folders), and nothing of this machine left in them: the prefix works wherever
    # it is unpacked.
    rm -rf "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/share/pkgconfig" "$prefix/share/doc" "$prefix/share/man"
    if grep -rlI -e "$prefix" -e "$work" "$prefix" >&2; then
        log "these files name the folders they were built in"
        exit 1
    fi
    # What was built, for a reader comparing it with the native packages.
    {
        cat "$work/versions"
        echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
        echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
        echo "nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    } | sort >"$prefix/VERSIONS"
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
            build_prefix "$target"
        fi
        echo "$key" >"$target/KEY"
    fi
    echo "$target"
}

case "${1:-}" in
path)
    echo "$cache/$key"
    ;;
prefix)
    ready_prefix
    ;;
build)
    folder=${2:-"$cache/$key"}
    build_prefix "$folder"
    echo "$key" >"$folder/KEY"
    ;;
pack)
    folder="$cache/pack-$key"
    build_prefix "$folder"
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
