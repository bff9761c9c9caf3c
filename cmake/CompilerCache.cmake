# Compiler cache and linker for the builds of the test command and of `tools/dev.sh run`.
#
# LAUNCHER_CCACHE: every compile goes through ccache (Debian's), with paths taken relative to the
# source tree (base_dir) and the build folder left out of the key (hash_dir), so that a second
# clone in another folder compiles nothing that a first one compiled. The cache is ccache's own,
# ~/.cache/ccache unless CCACHE_DIR says otherwise, and ccache keeps it under max_size by dropping
# the least recently used results (5 GB unless the user's ccache.conf or CCACHE_MAXSIZE says
# otherwise; one run of the test command stores about 150 MB, compressed).
# LAUNCHER_FAST_LINKER: native programs link with mold where it is installed: the test programs,
# each a few hundred megabytes of objects with the sanitizers' debug information, link in a tenth
# of the time.
option(LAUNCHER_CCACHE "Compile through ccache when it is installed" ON)
option(LAUNCHER_FAST_LINKER "Link native programs with mold when it is installed" ON)

if(LAUNCHER_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    find_program(KELMORA_CCACHE NAMES ccache)
    if(KELMORA_CCACHE)
        set(launcher "${CMAKE_BINARY_DIR}/ccache-launcher.sh")
        file(CONFIGURE OUTPUT "${launcher}" CONTENT [=[#!/bin/sh
# Compiles through ccache, keyed by paths relative to the source tree (see cmake/CompilerCache.cmake).
CCACHE_BASEDIR='@PROJECT_SOURCE_DIR@'
CCACHE_NOHASHDIR=1
export CCACHE_BASEDIR CCACHE_NOHASHDIR
exec '@KELMORA_CCACHE@' "$@"
]=] @ONLY)
        file(CHMOD "${launcher}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
             GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
        set(CMAKE_CXX_COMPILER_LAUNCHER "${launcher}")
        set(CMAKE_C_COMPILER_LAUNCHER "${launcher}")
    endif()
endif()

if(LAUNCHER_FAST_LINKER AND NOT WIN32)
    find_program(KELMORA_MOLD NAMES mold ld.mold)
    if(KELMORA_MOLD)
        add_link_options(-fuse-ld=mold)
    endif()
endif()
