# Cross build for 64-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-x86-64), using the
# variant with POSIX threads, which std::thread needs. The runtime libraries are linked in, so the
# executable runs on any Windows (and under Wine) without DLLs beside it. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TRAVLOK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TRAVLOK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TRAVLOK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TRAVLOK_MINGW_TRIPLE}-windres)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${TRAVLOK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(TRAVLOK_WINE NAMES wine wine64)
if(TRAVLOK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRAVLOK_WINE})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
