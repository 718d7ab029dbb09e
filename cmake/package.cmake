# A Debian package of what `cmake --install` installs (both players, the library, its
# header, the CMake package, the pkg-config file and the manual pages):
#   cmake --build build && (cd build && cpack -G DEB)    # build/lumrix_<version>_<arch>.deb
#   apt-get install ./build/lumrix_*.deb
set(CPACK_PACKAGE_NAME lumrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lumrix")
set(CPACK_PACKAGE_CONTACT "Lumrix developers <lumrix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small audio player and sound engine")
set(CPACK_PACKAGE_DESCRIPTION
  "lumrix-player plays one sound file and exits; lumrix-play plays files from a terminal. \
The sound engine beneath them comes as a library with a C API, its header, a CMake \
package and a pkg-config file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
# The run-time libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
