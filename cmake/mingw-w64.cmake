# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model, which has
# std::thread and std::mutex).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# KELMORA_WINDOWS_PREFIX: the static Windows libraries that tools/windows-deps.sh builds, searched
# like the compiler's own (never the build machine's).
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELMORA_WINDOWS_PREFIX KELMORA_WINDOWS_QT)
if(KELMORA_WINDOWS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${KELMORA_WINDOWS_PREFIX}")
    set(OPENSSL_USE_STATIC_LIBS TRUE)
    set(ZLIB_USE_STATIC_LIBS ON)
endif()

# KELMORA_WINDOWS_QT: the static Qt that tools/windows-qt.sh builds. Its code generators (moc, rcc,
# uic) are the build machine's own, from Debian's qt6-base-dev-tools.
if(KELMORA_WINDOWS_QT)
    list(APPEND CMAKE_FIND_ROOT_PATH "${KELMORA_WINDOWS_QT}")
    set(QT_HOST_PATH /usr)
    file(GLOB _kelmora_qt_host_cmake LIST_DIRECTORIES true /usr/lib/*/cmake/Qt6CoreTools)
    list(GET _kelmora_qt_host_cmake 0 _kelmora_qt_host_cmake)
    get_filename_component(QT_HOST_PATH_CMAKE_DIR "${_kelmora_qt_host_cmake}" DIRECTORY)
endif()

# Programs carry the compiler's runtime (libstdc++, libgcc, winpthread) inside them, so they run
# without its DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
