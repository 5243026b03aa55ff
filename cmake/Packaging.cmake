# Install rules for documentation and the CPack package configuration: a Debian package, and
# for Windows a ZIP archive.

if(WIN32)
  # Everything in the archive's top folder: travlok.exe (CMAKE_INSTALL_BINDIR is "." there), the
  # README, the file formats and the manual page as plain text, which Windows has no reader for.
  find_program(TRAVLOK_GROFF groff)
  set(travlok_manual_text "${PROJECT_BINARY_DIR}/travlok.txt")
  if(TRAVLOK_GROFF)
    add_custom_command(OUTPUT "${travlok_manual_text}"
                       COMMAND ${TRAVLOK_GROFF} -man -Tascii -P-cbou "${PROJECT_SOURCE_DIR}/docs/travlok.1"
                               > "${travlok_manual_text}"
                       DEPENDS "${PROJECT_SOURCE_DIR}/docs/travlok.1" VERBATIM)
  else()
    message(STATUS "groff not found: the ZIP archive gets the pre-rendered docs/travlok.txt")
    configure_file("${PROJECT_SOURCE_DIR}/docs/travlok.txt" "${travlok_manual_text}" COPYONLY)
  endif()
  add_custom_target(travlok_manual_text ALL DEPENDS "${travlok_manual_text}")
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/docs/formats.md"
                "${travlok_manual_text}" DESTINATION .)
else()
  install(FILES "${PROJECT_SOURCE_DIR}/docs/travlok.1" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
  install(FILES "${PROJECT_SOURCE_DIR}/docs/formats.md" "${PROJECT_SOURCE_DIR}/README.md"
          DESTINATION "${CMAKE_INSTALL_DOCDIR}")
endif()

set(TRAVLOK_PACKAGE_CONTACT "travlok maintainers <maintainers@users.noreply.c-seed-ff7c8354.example>"
    CACHE STRING "Maintainer field of the Debian package")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "travlok-${PROJECT_VERSION}-windows-x86_64")
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME travlok)
set(CPACK_PACKAGE_VENDOR "travlok maintainers")
set(CPACK_PACKAGE_CONTACT "${TRAVLOK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "travlok converts program images for a small embedded target between Motorola\n"
    "S-record files and its own checksummed binary image container, either of them\n"
    "optionally compressed with LZRW3-A. It also replaces the name stored in a file,\n"
    "builds self-extracting images for the target's OS (Quenor) and reports what a\n"
    "file holds.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build packages for its target's architecture, not for this machine's.
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "s390x")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
endif()
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TRAVLOK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (package dpkg-dev) fills in the library dependencies; without it the package
# would fail to build, so it is only asked for when it is there.
find_program(TRAVLOK_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TRAVLOK_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  message(STATUS "dpkg-shlibdeps not found: the Debian package will declare no dependencies")
endif()

set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
