# `cpack -G DEB` in the build folder makes the Debian package: the reader, korvella-unzip, the
# engine library with its headers, CMake package and pkg-config file, the manuals, the desktop
# entry, MIME type, icons, AppStream data and the Ruffle files, stripped, with the dependencies
# read from the libraries the programs link.
set(CPACK_PACKAGE_NAME korvella)
set(CPACK_PACKAGE_VENDOR "The 3D Korvella Reader developers")
set(CPACK_PACKAGE_CONTACT "The 3D Korvella Reader developers <packages@3dkorvella.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Reader for page-turning 3D books, and an unzip engine")
set(CPACK_PACKAGE_DESCRIPTION
    "3D Korvella Reader opens page-turning electronic books (.kvb files) and plays their pages.\n"
    "korvella-unzip lists, tests and extracts ZIP archives of every kind: ZIP64, split and\n"
    "multi-disk sets, damaged archives, every compression method and both kinds of encryption.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${PROJECT_HOMEPAGE_URL})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
