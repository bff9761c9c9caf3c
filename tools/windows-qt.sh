#!/usr/bin/env bash
# Qt for the Windows window: a static Qt 6 (Core, Gui, Widgets and the Windows platform plugin) for
# x86_64-w64-mingw32, built from Debian 12's own qt6-base source with the host tools of Debian's
# qt6-base-dev-tools (moc, rcc, uic: QT_HOST_PATH=/usr). Qt's own copies of zlib, PCRE2, libpng,
# HarfBuzz and FreeType go inside it; everything the launcher does not use (network, SQL, D-Bus,
# printing, OpenGL, Vulkan, XML, concurrent, zstd, ICU, GLib, JPEG, the test library, and tablet
# input, whose Wintab header Debian's source leaves out for its licence) is switched off. So is
# DirectWrite 3: Qt 6.4 compiles its font database only together with Direct2D, which is off, while
# the platform plugin links it whenever DirectWrite 3 is on; the default GDI font database stays. The
# result is an install prefix with Qt's CMake packages, which cmake/mingw-w64.cmake searches when
# KELMORA_WINDOWS_QT names it.
#
#   tools/windows-qt.sh path            prints the folder the prefix for this script is kept in
#   tools/windows-qt.sh prefix          prints the folder of a ready prefix, making it first when
#                                       needed: from tools/windows-qt.tar.xz when that was packed by
#                                       this very script (tools/windows-qt.key holds its key), else
#                                       from the sources (about 55 processor-minutes)
#   tools/windows-qt.sh build [FOLDER]  builds a prefix from the sources into FOLDER
#   tools/windows-qt.sh pack            makes the prefix as `prefix` does and writes it to
#                                       tools/windows-qt.tar.xz, with its key
#
# A prefix is kept in build/windows-qt/KEY, keyed by this script's content and that of
# tools/windows-prefix.sh, which holds what the scripts of Windows libraries share.
set -euo pipefail
shopt -s inherit_errexit

name=windows-qt
script=$(readlink -f "$0")
# shellcheck source=windows-prefix.sh
source "$(dirname "$script")/windows-prefix.sh"

build_prefix() {
    local prefix=$1 work=$2
    local source host_cmake
    source=$(fetch_source "$work" qt6-base qt6-base-dev)
    # Qt 6.4's GDI font engine reads a font's outline metrics without asking whether it has any:
    # a bitmap font with a character map (a colour emoji font such as Noto Color Emoji, which Wine
    # offers from the host) crashed the window as it first measured text. Such a font is now taken
    # as the bitmap font it is.
    patch -p1 -d "$source" >&2 <<'PATCH'
--- a/src/gui/text/windows/qwindowsfontengine.cpp
+++ b/src/gui/text/windows/qwindowsfontengine.cpp
@@ -69,8 +69,13 @@
 static OUTLINETEXTMETRIC *getOutlineTextMetric(HDC hdc)
 {
     const auto size = GetOutlineTextMetrics(hdc, 0, nullptr);
+    if (size == 0)
+        return nullptr;
     auto otm = reinterpret_cast<OUTLINETEXTMETRIC *>(malloc(size));
-    GetOutlineTextMetrics(hdc, size, otm);
+    if (GetOutlineTextMetrics(hdc, size, otm) == 0) {
+        free(otm);
+        return nullptr;
+    }
     return otm;
 }
 
@@ -108,15 +113,16 @@
         cmap = QFontEngine::getCMap(reinterpret_cast<const uchar *>(cmapTable.constData()),
                        cmapTable.size(), &symb, &cmapSize);
     }
-    if (!cmap) {
+    OUTLINETEXTMETRIC *otm = cmap ? getOutlineTextMetric(hdc) : nullptr;
+    if (!otm) {
+        cmap = nullptr;
         ttf = false;
         symb = false;
     }
     symbol = symb;
     designToDevice = 1;
     _faceId.index = 0;
-    if (cmap) {
-        OUTLINETEXTMETRIC *otm = getOutlineTextMetric(hdc);
+    if (otm) {
         unitsPerEm = int(otm->otmEMSquare);
         const QFixed unitsPerEmF(unitsPerEm);
         designToDevice = unitsPerEmF / QFixed::fromReal(fontDef.pixelSize);
@@ -849,6 +855,10 @@
     OUTLINETEXTMETRIC *otm = getOutlineTextMetric(hdc);
     Properties p;
     p.emSquare = unitsPerEm;
+    if (!otm) {
+        DeleteObject(SelectObject(hdc, oldfont));
+        return p;
+    }
     p.italicAngle = otm->otmItalicAngle;
     const QByteArray name = stringFromOutLineTextMetric(otm, otm->otmpFamilyName).toLatin1()
         + stringFromOutLineTextMetric(otm, otm->otmpStyleName).toLatin1();
PATCH
    # Qt's CMake packages of this machine (Qt6HostInfo, Qt6CoreTools, ...), which name the host tools.
    host_cmake=$(dpkg -L qt6-base-dev | grep -m1 '/cmake/Qt6HostInfo$')
    host_cmake=$(dirname "$host_cmake")
    cmake_cross "$source" "$work/build/qt6-base" "$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF -DQT_BUILD_TOOLS_BY_DEFAULT=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF \
        -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_jpeg=OFF -DFEATURE_direct2d=OFF \
        -DFEATURE_sql_sqlite=OFF -DFEATURE_androiddeployqt=OFF -DFEATURE_windeployqt=OFF \
        -DFEATURE_qmake=OFF -DFEATURE_designer=OFF -DFEATURE_testlib=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_directwrite3=OFF
    # What the launcher's build needs: libraries, plugins, headers, CMake packages and the one
    # mkspec that Qt's platform target includes. Qt's own build internals, qmake's files and
    # documentation stay behind; several of them name this machine's folders.
    rm -rf "$prefix/lib/cmake/Qt6BuildInternals" "$prefix/doc" "$prefix/libexec" "$prefix/bin"
    find "$prefix" -name '*.prl' -delete
    find "$prefix/mkspecs" -mindepth 1 -maxdepth 1 ! -name win32-g++ ! -name common -exec rm -rf {} +
    rm -rf "$prefix/mkspecs/common/"*.conf "$prefix/mkspecs/modules" "$prefix/mkspecs/features" \
        "$prefix"/mkspecs/*.pri
    {
        cat "$work/versions"
        echo "qt6-base-dev-tools $(dpkg-query -W -f='${Version}' qt6-base-dev-tools)"
    } | sort >"$prefix/VERSIONS"
}

prefix_main "$@"
