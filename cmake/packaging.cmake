# `cpack -G DEB` in the build directory makes one Debian package of
# everything `cmake --install` installs: the programs zq_full and zq_partial
# and the command zq with their manual pages, the library with its header,
# CMake package and zq.pc, and the Python module. Configure with
# -DCMAKE_INSTALL_PREFIX=/usr for it, so that the library and the module land
# where Debian keeps them (.ci/package does).
set(CPACK_PACKAGE_NAME zq)
set(CPACK_PACKAGE_VENDOR "zq developers")
set(CPACK_PACKAGE_CONTACT "zq developers <zq@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tell whether line segments stay clear of circles")
set(CPACK_PACKAGE_DESCRIPTION_FILE ${PROJECT_SOURCE_DIR}/packaging/description)
# Given to the Debian generator as it is: cpack's own reading of the file
# would escape it for XML (circle&apos;s).
file(READ ${CPACK_PACKAGE_DESCRIPTION_FILE} CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# `cmake --build build --target package` makes the Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(ZQ_DEBIAN_PYTHON_DEPENDS)  # set by python/ when it builds the module
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${ZQ_DEBIAN_PYTHON_DEPENDS}")
endif()
# zq.draw needs matplotlib; nothing else does.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS python3-matplotlib)
# As Debian's Python policy asks: the module byte-compiled on installation
# and its compiled files removed before removal, by py3compile and py3clean.
if(ZQ_DEBIAN_PYTHON_DEPENDS)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst
                                         ${PROJECT_SOURCE_DIR}/packaging/prerm)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Before the package is made from the staged files: the manual pages
# compressed, the copyright file and the changelog added, as Debian wants.
# (A CPACK_ name, so that cpack hands it to the script.)
set(CPACK_ZQ_DEBIAN_FILES ${PROJECT_SOURCE_DIR}/packaging)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian-files.cmake)
include(CPack)
