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
# A prefix is kept in build/windows-deps/KEY, keyed by this script's content and that of
# tools/windows-prefix.sh, which holds what the scripts of Windows libraries share.
set -euo pipefail
shopt -s inherit_errexit

name=windows-deps
script=$(readlink -f "$0")
# shellcheck source=windows-prefix.sh
source "$(dirname "$script")/windows-prefix.sh"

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

# Builds everything into the new prefix folder.
build_prefix() {
    local prefix=$1 work=$2
    build_nlohmann_json "$prefix"
    build_openssl "$work" "$prefix"
    build_libzip "$work" "$prefix"
    build_re2 "$work" "$prefix"
    build_curl "$work" "$prefix"
    build_googletest "$work" "$prefix"
    build_httplib "$work" "$prefix"
    # Libraries, headers and CMake packages only (curl-config, pkg-config files and manuals name
    # this machine's folders): the prefix works wherever it is unpacked.
    rm -rf "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/share/pkgconfig" "$prefix/share/doc" "$prefix/share/man"
    # What was built, for a reader comparing it with the native packages.
    {
        cat "$work/versions"
        echo "googletest $(dpkg-query -W -f='${Version}' googletest)"
        echo "zlib $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
        echo "nlohmann-json $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)"
    } | sort >"$prefix/VERSIONS"
}

prefix_main "$@"
