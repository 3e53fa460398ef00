#!/usr/bin/env bash
# Installs the build into a scratch root (a DESTDIR install), and builds a C
# program against that tree twice, as a user's build would find it: through
# pkg-config, and through CMake's find_package. Each is compiled with
# -std=c99 -Wall -Wextra -pedantic -Werror and run.
#
#   installed_test.sh BUILD LAYERCODE WORK PROGRAM.c [ARGUMENT]
#
# With ARGUMENT "codes", the program gets a folder of layercode's codes of
# an input (see layercode_test.c); otherwise it runs with no argument. The
# environment may give LAYERCODE_TEST_C_FLAGS (such as a sanitizer) for the
# program's compile and link. Every process has a deadline.
#
# For a build for another processor, the environment gives its C compiler
# (LAYERCODE_TEST_CC), its CMake toolchain file (LAYERCODE_TEST_TOOLCHAIN)
# and the emulator that runs its programs here (LAYERCODE_TEST_RUN).
set -euo pipefail
build=$1 layercode=$(realpath "$2") work=$(realpath -m "$3") program=$(realpath "$4")
argument=${5:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
read -r -a extra <<<"${LAYERCODE_TEST_C_FLAGS:-}"
read -r -a run <<<"${LAYERCODE_TEST_RUN:-}"
cc=${LAYERCODE_TEST_CC:-cc}
deadline=(timeout -k 5 300)

rm -rf "$work"
mkdir -p "$work/codes"
root=$work/root
DESTDIR=$root "${deadline[@]}" cmake --install "$build" --prefix /usr/local >/dev/null
prefix=$root/usr/local
pc=$(find "$prefix" -name layercode.pc)
libdir=$(dirname "$(dirname "$pc")")

arguments=()
if [[ $argument == codes ]]; then
  # Every byte value, then prose and a program's bytes: long enough for the
  # kernels' wide paths.
  codes=$work/codes
  {
    for ((i = 0; i < 256; i++)); do printf "\\$(printf %03o "$i")"; done
    head -c 20000 "$here/layercode_test.c"
    head -c 30000 "$layercode"
  } >"$codes/input.bin"
  for layer in 1 2 3; do
    "${deadline[@]}" "${run[@]}" "$layercode" --layer=$layer -w 0 "$codes/input.bin" >"$codes/code$layer"
  done
  "${deadline[@]}" "${run[@]}" "$layercode" -w 7 "$codes/input.bin" >"$codes/wrapped"
  arguments=("$codes")
fi
flags=(-std=c99 -Wall -Wextra -pedantic -Werror "${extra[@]}")

echo "== pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$root
read -r -a cflags <<<"$(pkg-config --cflags layercode)"
read -r -a libs <<<"$(pkg-config --libs layercode)"
"${deadline[@]}" "$cc" "${flags[@]}" "${cflags[@]}" "$program" "${libs[@]}" -pthread \
  -o "$work/with-pkg-config"
LD_LIBRARY_PATH=$libdir "${deadline[@]}" "${run[@]}" "$work/with-pkg-config" "${arguments[@]}"

echo "== find_package"
# A cross build finds packages under its roots alone: the scratch root is one.
cross=()
if [[ -n ${LAYERCODE_TEST_TOOLCHAIN:-} ]]; then
  cross=(-DCMAKE_TOOLCHAIN_FILE="$LAYERCODE_TEST_TOOLCHAIN" -DCMAKE_FIND_ROOT_PATH="$root")
fi
"${deadline[@]}" cmake -S "$here/consumer" -B "$work/consumer" "${cross[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
  -DLAYERCODE_TEST_SOURCE="$program" -DLAYERCODE_TEST_C_FLAGS="${extra[*]}" >/dev/null
"${deadline[@]}" cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir "${deadline[@]}" "${run[@]}" "$work/consumer/consumer" "${arguments[@]}"
