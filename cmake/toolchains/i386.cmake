# 32-bit x86 (Debian i386): g++-i686-linux-gnu. An x86-64 kernel runs its
# programs natively, so the whole suite runs here, multi-process tests too.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CALLLOG_CROSS_TRIPLET i686-linux-gnu)
set(CALLLOG_CROSS_MULTIARCH i386-linux-gnu)
set(CALLLOG_CROSS_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
