# Common part of the cross toolchain files: Debian's cross compiler for
# CALLLOG_CROSS_TRIPLET, with the target's libraries either from Debian's
# multiarch -dev packages (/usr/lib/<multiarch>, the default) or from a
# firmware build's own sysroot:
#
#   cmake -S . -B build-arm -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake \
#         -DCALLLOG_SYSROOT=/path/to/firmware/staging
#
# The arch files set CALLLOG_CROSS_TRIPLET (compiler prefix),
# CALLLOG_CROSS_MULTIARCH (Debian's library folder name), CMAKE_SYSTEM_PROCESSOR
# and CALLLOG_CROSS_QEMU (the user-mode emulator, empty for one this kernel runs).
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${CALLLOG_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CALLLOG_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${CALLLOG_CROSS_MULTIARCH})

# CMake reads a toolchain file once per try_compile project as well: hand the
# sysroot on to them.
set(CALLLOG_SYSROOT "$ENV{CALLLOG_SYSROOT}" CACHE PATH "Root of the target's libraries and headers (empty: Debian's multiarch packages)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALLLOG_SYSROOT)

if(CALLLOG_SYSROOT)
  set(CMAKE_SYSROOT ${CALLLOG_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${CALLLOG_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${CALLLOG_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${CALLLOG_SYSROOT}/usr/lib/${CALLLOG_CROSS_MULTIARCH}/pkgconfig:${CALLLOG_SYSROOT}/usr/lib/pkgconfig:${CALLLOG_SYSROOT}/usr/share/pkgconfig")
else()
  # Debian's multiarch: the target's libraries beside the machine's own, under
  # /usr/lib/<multiarch>; pkg-config must see only the target's modules.
  set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CALLLOG_CROSS_MULTIARCH}/pkgconfig:/usr/share/pkgconfig")
endif()
# Programs (code generators, pkg-config itself) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Programs built for the target run through CALLLOG_TARGET_RUNNER when one is
# set (a command line as a list: scripts/cross sets tests/guest/guest's "run"
# into an emulated target machine, where programs that fork and start threads
# work); otherwise through qemu-user, one process and one thread only (Debian
# 12's crashes or hangs in a dynamically linked program that forks or starts
# a thread). With Debian's multiarch sysroot the loader and C library come
# from the cross compiler's folder, the rest from /usr/lib/<multiarch>.
set(CALLLOG_TARGET_RUNNER "" CACHE STRING "Command line (a list) that runs a target program: the tests' way onto the target")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CALLLOG_TARGET_RUNNER)
if(CALLLOG_TARGET_RUNNER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLLOG_TARGET_RUNNER})
elseif(CALLLOG_CROSS_QEMU)
  if(CALLLOG_SYSROOT)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLLOG_CROSS_QEMU} -L ${CALLLOG_SYSROOT})
  else()
    set(CMAKE_CROSSCOMPILING_EMULATOR ${CALLLOG_CROSS_QEMU} -L /usr/${CALLLOG_CROSS_TRIPLET})
  endif()
endif()
