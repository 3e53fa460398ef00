#!/bin/sh
# dpkg-shlibdeps for the packages of a cross build, which CPack runs in its
# place (packaging/cross_build.cmake): cross_shlibdeps.sh ARCH SYSROOT
# [DPKG-SHLIBDEPS ARGUMENT]...
#
# The target's libraries are those of Debian's cross compilers, in their
# sysroot, from packages named NAME-ARCH-cross whose shlibs and symbols name
# NAME:ARCH or NAME-ARCH-cross. The Depends are given the target's own
# names: NAME.
arch=$1 sysroot=$2
shift 2
case ${1:-} in
  --version | --help) exec dpkg-shlibdeps "$@" ;;
esac
out=$(DEB_HOST_ARCH=$arch dpkg-shlibdeps "-l$sysroot/lib" "$@") || exit
printf '%s\n' "$out" | sed "/^shlibs:/ { s/-$arch-cross\\b//g; s/:$arch\\b//g; }"
