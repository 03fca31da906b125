# 64-bit ARM (Debian arm64): g++-aarch64-linux-gnu.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CALLLOG_CROSS_TRIPLET aarch64-linux-gnu)
set(CALLLOG_CROSS_MULTIARCH aarch64-linux-gnu)
set(CALLLOG_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
