#!/usr/bin/env bash
# Installs the build into a prefix other than the configured one, moves the installed tree, and
# uses it from its new place: the installed qvtool finds its libraries and the firmware beside
# them, and applications build through pkg-config and through the CMake package.
set -euo pipefail
BUILD=$1
SRC=$2
CFLAGS_EXTRA=${3:-} # the sanitizer flags of a sanitizer build, which applications need too
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cmake --install "$BUILD" --prefix "$TMP/staged/qv-1.0+x" >/dev/null
mkdir -p "$TMP/opt"
mv "$TMP/staged/qv-1.0+x" "$TMP/opt/moved"
PREFIX=$(realpath "$TMP/opt/moved")
unset QV117B_FIRMWARE_PATH QV117B_CARDS
LIBDIR=$(ls -d "$PREFIX"/lib*/pkgconfig | head -1 | xargs dirname)
export PKG_CONFIG_PATH="$LIBDIR/pkgconfig"

# The .pc file names the tree where it lies now.
case "$(pkg-config --cflags qv117b)" in
*"$PREFIX"/*) ;;
*) echo "pkg-config --cflags names $(pkg-config --cflags qv117b), not $PREFIX" >&2; exit 1 ;;
esac
cc $CFLAGS_EXTRA -o "$TMP/c_api" "$SRC/tests/c_api.c" $(pkg-config --cflags --libs qv117b)
LD_LIBRARY_PATH="$LIBDIR" "$TMP/c_api" "$PREFIX/share/qv117b"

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
#include <string.h>
int main(void) {
    return qvClose(0) == QVERR_BAD_HANDLE && strstr(qvResultText(QVERR_BAD_HANDLE), "QVERR_BAD_HANDLE") ? 0 : 1;
}
C
cmake -S "$TMP/app" -B "$TMP/app/build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_FLAGS="$CFLAGS_EXTRA" \
  -DCMAKE_EXE_LINKER_FLAGS="$CFLAGS_EXTRA" >/dev/null
cmake --build "$TMP/app/build" >/dev/null
LD_LIBRARY_PATH="$LIBDIR" "$TMP/app/build/app"

# The installed tool runs from its own directory, finds the emulated card through its card
# folder's configuration and the firmware beside its libraries, and has its manual page.
"$PREFIX/bin/qvtool" init "$TMP/card" --size 1M >/dev/null
sed -i "s|^\[system\]|[system]\nclock = virtual|" "$TMP/card/cards.ini"
"$PREFIX/bin/qvtool" --card "$TMP/card" info | grep -q "serial number 0A1B2C3D4E5F"
test -f "$PREFIX/share/man/man1/qvtool.1"
# Its completion for bash and zsh is installed; the bash one completes the installed tool.
test -f "$PREFIX/share/zsh/site-functions/_qvtool"
got=$(bash -c "source '$PREFIX/share/bash-completion/completions/qvtool'; COMP_WORDS=('$PREFIX/bin/qvtool' exp)
  COMP_CWORD=1; _qvtool; echo \"\${COMPREPLY[*]}\"")
[[ $got == export ]] || { echo "the installed bash completion gave '$got' for 'qvtool exp'" >&2; exit 1; }
# serve finds the pages installed beside it (the source tree's are for the build tree's tool).
"$PREFIX/bin/qvtool" --card "$TMP/card" serve >"$TMP/serve.txt" 2>&1 &
SERVE=$!
for _ in $(seq 100); do grep -q "token=" "$TMP/serve.txt" && break; sleep 0.1; done
URL=$(grep -o 'http://127.0.0.1:[0-9]*/?token=[0-9a-f]*' "$TMP/serve.txt")
PAGE=$(curl -s -L -c "$TMP/cookies" -b "$TMP/cookies" "$URL")
kill -INT "$SERVE"
wait "$SERVE"
grep -q '<script type="module" src="/static/app.js">' <<<"$PAGE"

# Without its program file the tool says which file it is and every folder it looked in.
mv "$PREFIX/share/qv117b/QV8117b0.l56" "$TMP/"
if "$PREFIX/bin/qvtool" --card "$TMP/card" info 2>"$TMP/err.txt"; then
  echo "qvtool info ran without its program file" >&2
  exit 1
fi
for want in "QV8117b0.l56 not found" "$PREFIX/share/qv117b" "QVERR_DSP_FILE (-9)"; do
  grep -qF "$want" "$TMP/err.txt" || { echo "the -9 message lacks '$want':" >&2; cat "$TMP/err.txt" >&2; exit 1; }
done
echo "installed package, moved from its install prefix: C program and CMake project build and run; the installed qvtool runs"
