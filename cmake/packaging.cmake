# What `cmake --install` puts where, and the Debian package that `cpack -G DEB` makes of it.
include(GNUInstallDirs)

install(TARGETS morvanta RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/morvanta.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
              ${PROJECT_SOURCE_DIR}/THIRD-PARTY.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_PACKAGE_NAME morvanta)
set(CPACK_PACKAGE_VENDOR "The Morvanta developers")
set(CPACK_PACKAGE_CONTACT "Morvanta maintainers <maintainers@users.noreply.c-seed-ebc4de62.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "batch converter between WAV and FLAC that keeps tags and covers")
set(CPACK_PACKAGE_DESCRIPTION
    "Morvanta converts every WAV file among the given files and folders to FLAC and every FLAC "
    "file to WAV, beside its source, carrying nine text tags and the front cover across. "
    "It prints a report per file and a summary.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the shared libraries the program really links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# ffmpeg only decodes the FLAC files that libsndfile cannot; everything else works without it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)

include(CPack)
