#!/usr/bin/env bash
# Installs the build into a scratch root (a DESTDIR install), and builds a C
# program against that tree as a user's build would find it: through
# pkg-config, and through CMake's find_package with the shared library
# and with the static one. Each is compiled with
# -std=c99 -Wall -Wextra -pedantic -Werror and run.
#
#   installed_test.sh BUILD LAYERCODE WORK PROGRAM.c [ARGUMENT]
#
# With LAYERCODE_TEST_ROOT in the environment, the tree installed there
# under LAYERCODE_TEST_PREFIX (default /usr) is used instead of an install
# of BUILD. A cross build names its C compiler (LAYERCODE_TEST_CC), its
# CMake toolchain file (LAYERCODE_TEST_TOOLCHAIN) and the emulator that runs
# its programs (LAYERCODE_TEST_EMULATOR). With ARGUMENT "codes", the program gets a folder of layercode's codes of
# an input (see layercode_test.c); otherwise it runs with no argument. The
# environment may give LAYERCODE_TEST_C_FLAGS (such as a sanitizer) for the
# program's compile and link. Every process has a deadline.
set -euo pipefail
build=$1 layercode=$(realpath "$2") work=$(realpath -m "$3") program=$(realpath "$4")
argument=${5:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
read -r -a extra <<<"${LAYERCODE_TEST_C_FLAGS:-}"
read -r -a emulator <<<"${LAYERCODE_TEST_EMULATOR:-}"
cc=${LAYERCODE_TEST_CC:-cc}
deadline=(timeout -k 5 300)

rm -rf "$work"
mkdir -p "$work/codes"
if [[ -n ${LAYERCODE_TEST_ROOT:-} ]]; then
  # A tree installed already (the packages, in a scratch root): BUILD is
  # not used.
  root=$(realpath "$LAYERCODE_TEST_ROOT")
  prefix=$root${LAYERCODE_TEST_PREFIX:-/usr}
else
  root=$work/root
  # Stripped as the packages are, but for a cross build, whose strip may
  # not be the target's.
  strip=(--strip)
  [[ -z ${LAYERCODE_TEST_CC:-} ]] || strip=()
  DESTDIR=$root "${deadline[@]}" cmake --install "$build" --prefix /usr/local "${strip[@]}" >/dev/null
  prefix=$root/usr/local
fi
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
    "${deadline[@]}" "$layercode" --layer=$layer -w 0 "$codes/input.bin" >"$codes/code$layer"
  done
  "${deadline[@]}" "$layercode" -w 7 "$codes/input.bin" >"$codes/wrapped"
  arguments=("$codes")
fi
flags=(-std=c99 -Wall -Wextra -pedantic -Werror "${extra[@]}")

echo "== pkg-config"
export PKG_CONFIG_PATH=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$root
read -r -a cflags <<<"$(pkg-config --cflags layercode)"
read -r -a libs <<<"$(pkg-config --libs layercode)"
"${deadline[@]}" "$cc" "${flags[@]}" "${cflags[@]}" "$program" "${libs[@]}" -pthread \
  -o "$work/with-pkg-config"
LD_LIBRARY_PATH=$libdir "${deadline[@]}" "${emulator[@]}" "$work/with-pkg-config" "${arguments[@]}"

if [[ -z ${LAYERCODE_TEST_CC:-} ]]; then
  # The header is C++ too.
  echo '#include <layercode.h>
int main() { return layercode_version_number() == LAYERCODE_VERSION_NUMBER ? 0 : 1; }' |
    "${deadline[@]}" c++ -std=c++11 -Wall -Wextra -pedantic -Werror "${extra[@]}" "${cflags[@]}" -x c++ - \
      "${libs[@]}" -o "$work/with-c++"
  LD_LIBRARY_PATH=$libdir "${deadline[@]}" "$work/with-c++"
fi

echo "== find_package"
cross=()
if [[ -n ${LAYERCODE_TEST_TOOLCHAIN:-} ]]; then
  # A toolchain looks for packages under its own root only: the package's
  # folder is named.
  cross=(-DCMAKE_TOOLCHAIN_FILE="$LAYERCODE_TEST_TOOLCHAIN"
         -Dlayercode_DIR="$(dirname "$(find "$prefix" -name layercode-config.cmake)")")
fi
"${deadline[@]}" cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  "${cross[@]}" -DLAYERCODE_TEST_SOURCE="$program" -DLAYERCODE_TEST_C_FLAGS="${extra[*]}" \
  >/dev/null
"${deadline[@]}" cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$libdir "${deadline[@]}" "${emulator[@]}" "$work/consumer/consumer" \
  "${arguments[@]}"

echo "== find_package, the static library"
"${deadline[@]}" "${emulator[@]}" "$work/consumer/consumer_static" "${arguments[@]}"
