# The Debian package: "cpack -G DEB" in a build directory makes
# pelk-flasher_<version>_<arch>.deb from the install rules, its dependencies
# read from the programs by dpkg-shlibdeps.
set(PELK_DEB_MAINTAINER "PELK flasher developers <pelk-flasher@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The changelog's newest entry names the version being packaged.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^pelk-flasher \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "linux/debian/changelog starts with \"${changelog_head}\": "
                      "add an entry for version ${PROJECT_VERSION}")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelk-flasher)
set(CPACK_PACKAGE_VENDOR "the PELK flasher developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write firmware into PELK devices over the network")
# The extended description as dpkg shows it: lines of at most 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "The PELK is a small networked device whose boot-loader takes new firmware\n"
  "over UDP. This package writes Intel HEX firmware files into it:\n"
  ".\n"
  " * flasher-cli, a console tool for scripts: it saves a backup of the old\n"
  "   firmware before it erases, and reports each step on one line;\n"
  " * pelk, a command-line tool for production lines: it flashes, backs up\n"
  "   and verifies many devices at once, resends what a lossy network drops\n"
  "   and counts a device done only when its flash reads back right;\n"
  " * flasher-gui, a small window for a technician, in Russian or English,\n"
  "   which reads the written image back and compares it, and carries a\n"
  "   ping, an ARP listing and SNMP queries for diagnostics;\n"
  " * pelk-station, the operator's window of a production line's station:\n"
  "   a tile per fixture says what to do with each unit, in Russian or\n"
  "   English, on the same station code as pelk station;\n"
  " * pelk-sim, a simulated device with seeded faults, to try the flashers\n"
  "   without hardware.\n"
  ".\n"
  "flasher-gui is granted the raw-network capability for its ping, pelk and\n"
  "pelk-station for the station's ARP requests.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)  # debian/postinst names /usr/bin
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PELK_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap grants the ping its capability; without it everything else works.
# fonts-dejavu-extra: the condensed face the window's button labels use on GTK.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libcap2-bin, fonts-dejavu-extra")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
