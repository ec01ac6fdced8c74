# The packages users take: a Debian package of the Linux program, and a zip of the Windows
# program from the cross build. Made by scripts/package.

set(CPACK_PACKAGE_NAME "pellamor-gvl2ntr")
set(CPACK_PACKAGE_VENDOR "Pellamor_GVL2NTR developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "converts a Pellamor.gvl ingredient database to the Pellamor.ntr format")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "Pellamor_GVL2NTR developers <developers@pellamor-gvl2ntr.org>")
set(CPACK_OUTPUT_FILE_PREFIX "${PROJECT_SOURCE_DIR}/dist")

if(WIN32)
    # The program is stripped as it is installed (src/app), its debug symbols kept beside the
    # zip, so that an address from a user's crash can be turned into a line.
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(CPACK_PACKAGE_FILE_NAME "Pellamor_GVL2NTR-${PROJECT_VERSION}-windows-${PELLAMOR_WINDOWS_ARCHITECTURE}")
else()
    set(CPACK_GENERATOR DEB)
    # The debug symbols in the usual -dbgsym package beside the .deb. The DEB generator splits
    # them off and strips the program itself, so CPack's own stripping stays off: it would
    # leave it nothing to split.
    set(CPACK_STRIP_FILES OFF)
    set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # The window's font: it has the metrics the layout was made for.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation")
    # Below the summary, which CPack puts first.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
        "A small desktop utility, run in the folder that holds the old database: it
converts every record of pellamor.gvl into a record of pellamor.ntr, carrying
every name and nutrition value over unchanged. The old file is never changed.")
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

    # What Debian asks of every package: its copyright and its changelog.
    set(doc "${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME}")
    configure_file(cmake/debian/changelog.in debian/changelog @ONLY)
    set(changelog "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.Debian.gz")
    add_custom_command(OUTPUT "${changelog}"
                       COMMAND gzip -9n -c "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog"
                               > "${changelog}"
                       DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/debian/changelog" VERBATIM)
    add_custom_target(debian_changelog ALL DEPENDS "${changelog}")
    install(FILES "${changelog}" cmake/debian/copyright DESTINATION "${doc}")
endif()

include(CPack)
