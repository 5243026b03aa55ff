# IBM Z Linux, a big-endian 64-bit target, tests under qemu-s390x.
set(TRAVLOK_CROSS_TRIPLE s390x-linux-gnu)
set(TRAVLOK_CROSS_PROCESSOR s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
