# CPack's per-generator settings for folimark: a Debian package comes only from a tree
# configured for /usr, where the libraries sit in the multiarch directory and the package's
# documents in share/doc/PACKAGE.
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT CPACK_FOLIMARK_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "folimark: a Debian package needs a build configured with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} (this one has "
    "${CPACK_FOLIMARK_CONFIGURED_PREFIX})")
endif()
