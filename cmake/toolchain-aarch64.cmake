# 64-bit Arm Linux (little-endian), tests under qemu-aarch64.
set(TRAVLOK_CROSS_TRIPLE aarch64-linux-gnu)
set(TRAVLOK_CROSS_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
