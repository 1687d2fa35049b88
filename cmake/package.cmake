# Installation and the Debian package.
#
# `cmake --install` (and `make install`) puts the binary in bin/ and the
# manual page, as it is, in share/man/man1/. The package (`make package`,
# CPack) holds what a Debian package should: the stripped binary, the manual
# page compressed, and the copyright file; its dependencies are the true
# ones: none for a static binary, else what dpkg-shlibdeps finds.

install(TARGETS vornik RUNTIME DESTINATION bin COMPONENT program)
install(FILES ${CMAKE_SOURCE_DIR}/vornik.1 DESTINATION share/man/man1 COMPONENT manual)

# What only the package holds: never installed by a plain `cmake --install`.
find_program(VORNIK_GZIP gzip)
if(VORNIK_GZIP)
  set(VORNIK_MANUAL_GZ ${CMAKE_BINARY_DIR}/package/vornik.1.gz)
  add_custom_command(
    OUTPUT ${VORNIK_MANUAL_GZ}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
    # -n leaves the name and time out, so the same manual gives the same bytes.
    COMMAND ${VORNIK_GZIP} -9 -n -c ${CMAKE_SOURCE_DIR}/vornik.1 > ${VORNIK_MANUAL_GZ}
    DEPENDS ${CMAKE_SOURCE_DIR}/vornik.1
    COMMENT "Compressing the manual page for the package")
  add_custom_target(vornik_manual_gz ALL DEPENDS ${VORNIK_MANUAL_GZ})
  install(FILES ${VORNIK_MANUAL_GZ} DESTINATION share/man/man1 COMPONENT package_manual EXCLUDE_FROM_ALL)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/docs/copyright DESTINATION share/doc/vornik COMPONENT package_doc
        EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vornik)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_VENDOR "Vornik")
set(CPACK_PACKAGE_CONTACT "Vornik maintainers <vornik@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Regular-expression and keyword search and replace for text files")
set(CPACK_PACKAGE_DESCRIPTION
    "A console utility that searches text files for regular expressions or keywords and, on request, writes copies with the matches replaced.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)
# One package of these components: the binary, the compressed manual page
# and the copyright file (not the uncompressed manual of `make install`).
set(CPACK_COMPONENTS_ALL program package_manual package_doc)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(VORNIK_CAN_LINK_STATIC AND VORNIK_STATIC AND NOT VORNIK_SANITIZE)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  find_program(VORNIK_SHLIBDEPS dpkg-shlibdeps)
  if(VORNIK_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()
include(CPack)
