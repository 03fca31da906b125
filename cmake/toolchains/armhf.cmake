# 32-bit ARM, hard float (Debian armhf): g++-arm-linux-gnueabihf.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CALLLOG_CROSS_TRIPLET arm-linux-gnueabihf)
set(CALLLOG_CROSS_MULTIARCH arm-linux-gnueabihf)
set(CALLLOG_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
