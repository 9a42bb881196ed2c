# The Debian package of what `cmake --install` installs.
set(CPACK_PACKAGE_NAME plenzor)
set(CPACK_PACKAGE_VENDOR "The Plenzor developers")
set(CPACK_PACKAGE_CONTACT "${PLENZOR_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Lines of at most 80 columns, as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION
    "Counts every file of a drive mapped to a host directory and reports,\n"
    "per top-level directory and per owner, the files, bytes and disk space\n"
    "in an exact plain-text report, with CSV, JSON and HTML exports of which\n"
    "owner uses how much in which top-level directory.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# The library dependencies from the binary itself where the tool for it is
# there (dpkg-dev); otherwise those of a C++ program.
find_program(PLENZOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PLENZOR_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)
