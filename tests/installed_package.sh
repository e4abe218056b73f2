#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds applications against what was
# installed: the C program through pkg-config, and a CMake project through the package.
set -euo pipefail
BUILD=$1
SRC=$2
CFLAGS_EXTRA=${3:-} # the sanitizer flags of a sanitizer build, which applications need too
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cmake --install "$BUILD" --prefix "$TMP/prefix" >/dev/null
LIBDIR=$(ls -d "$TMP"/prefix/lib*/pkgconfig | head -1 | xargs dirname)
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"
# pkg-config's file names the configured prefix; point it at the temporary one.
cc $CFLAGS_EXTRA -o "$TMP/c_api" "$SRC/tests/c_api.c" $(pkg-config --define-variable=prefix="$TMP/prefix" --cflags --libs qv117b)
LD_LIBRARY_PATH="$LIBDIR" "$TMP/c_api" "$TMP/prefix/share/qv117b"
mkdir "$TMP/app"
cat >"$TMP/app/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.20)
project(app C)
find_package(qv117b 1 REQUIRED)
add_executable(app main.c)
target_link_libraries(app PRIVATE qv117b::qv117b)
CM
cat >"$TMP/app/main.c" <<'C'
#include <qv117b.h>
int main(void) { return qvClose(0) == QVERR_BAD_HANDLE ? 0 : 1; }
C
cmake -S "$TMP/app" -B "$TMP/app/build" -DCMAKE_PREFIX_PATH="$TMP/prefix" -DCMAKE_C_FLAGS="$CFLAGS_EXTRA" \
  -DCMAKE_EXE_LINKER_FLAGS="$CFLAGS_EXTRA" >/dev/null
cmake --build "$TMP/app/build" >/dev/null
LD_LIBRARY_PATH="$LIBDIR" "$TMP/app/build/app"
# The installed tool runs from its own directory, finds the emulated card through its card
# folder's configuration, and has its manual page.
"$TMP/prefix/bin/qvtool" init "$TMP/card" --size 1M >/dev/null
sed -i "s|^\[system\]|[system]\nclock = virtual\nfirmware_dir = $TMP/prefix/share/qv117b|" "$TMP/card/cards.ini"
"$TMP/prefix/bin/qvtool" --card "$TMP/card" info | grep -q "serial number 0A1B2C3D4E5F"
test -f "$TMP/prefix/share/man/man1/qvtool.1"
echo "installed package: C program and CMake project build and run; the installed qvtool runs"
