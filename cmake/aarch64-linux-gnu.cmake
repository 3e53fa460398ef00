# Cross build for 64-bit ARM Linux (aarch64) with Debian's cross compilers.
# The programs and the tests run on this machine through qemu-user, with the
# target's libraries from the cross compilers' sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(aarch64_triple aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${aarch64_triple}-gcc)
set(CMAKE_CXX_COMPILER ${aarch64_triple}-g++)

set(FILE_SCANNER_SYSROOT /usr/${aarch64_triple})
# Kept after any roots given on the command line (a staged install tree).
list(APPEND CMAKE_FIND_ROOT_PATH ${FILE_SCANNER_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user, which ctest runs the test programs through, and which the tests
# put before every aarch64 program they start (see tests/CMakeLists.txt).
find_program(FILE_SCANNER_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(FILE_SCANNER_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${FILE_SCANNER_QEMU} -L ${FILE_SCANNER_SYSROOT})
endif()
